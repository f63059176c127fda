/*
 * Turns cascades into counts per whole value and prints percentile tables from those counts. Each
 * cascade passes through DrawStatistics::add into one set of counters, and into a second set as
 * well when it is large enough. CascadeQuantities breaks it into size, gaps, duration and
 * magnitudes, rounding to whole numbers first. Nothing is sorted or kept per event: a quantile is
 * found on demand by walking the counters upwards, so printing can happen at any point and changes
 * no counts.
 */
#include "tools/synth/draw_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>

namespace virelle::synth {

void CountingQuantiles::add(std::uint64_t value) {
    if (value < dense_.size()) ++dense_[value];
    else ++sparse_[value];
    ++count_;
    if (value > max_) max_ = value;
    sum_ += static_cast<double>(value);
}

std::uint64_t CountingQuantiles::quantile(double q) const {
    // Rounding up gives the nearest rank: with 5 values, q = 0.5 gives 2.5 and so rank 3, the
    // middle one.
    return value_at_rank(static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_))));
}

std::uint64_t CountingQuantiles::value_at_rank(std::uint64_t rank) const {
    if (count_ == 0) return 0;
    if (rank < 1) rank = 1;
    if (rank > count_) rank = count_;
    std::uint64_t seen = 0;
    for (std::uint64_t value = 0; value < dense_.size(); ++value) {
        seen += dense_[value];
        if (seen >= rank) return value;
    }
    // The running count carries over from the array because every key here is at least
    // dense_.size(), and the map iterates in ascending order.
    for (const auto& [value, n] : sparse_) {
        seen += n;
        if (seen >= rank) return value;
    }
    return max_;
}

std::uint64_t CountingQuantiles::count_at_least(std::uint64_t value) const {
    std::uint64_t below = 0;
    for (std::uint64_t v = 0; v < dense_.size() && v < value; ++v) below += dense_[v];
    for (auto it = sparse_.begin(); it != sparse_.end() && it->first < value; ++it) below += it->second;
    return count_ - below;
}

namespace {

// Whole numbers as the files hold them; a negative value (a magnitude of a data set read back) counts as 0.
std::uint64_t whole(double value) {
    // The largest 64-bit integer rounds up to 2^64 as a double, so the >= test below catches every
    // value whose cast would be out of range.
    constexpr double limit = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    // Written as a negation so that NaN also gives 0.
    if (!(value > 0)) return 0;
    return value >= limit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

void print_row(std::ostream& out, const char* name, const CountingQuantiles& values) {
    out << std::left << std::setw(16) << name << std::right;
    for (double q : {0.5, 0.9, 0.99}) out << std::setw(12) << values.quantile(q);
    out << std::setw(20) << values.max() << std::setw(14) << std::fixed << std::setprecision(2) << values.mean()
        << "\n";
}

void print_table(std::ostream& out, const CascadeQuantities& q, bool with_magnitudes) {
    out << std::left << std::setw(16) << "quantiles" << std::right << std::setw(12) << "p50" << std::setw(12) << "p90"
        << std::setw(12) << "p99" << std::setw(20) << "max" << std::setw(14) << "mean" << "\n";
    print_row(out, "size", q.sizes);
    print_row(out, "duration (s)", q.durations);
    print_row(out, "gap (s)", q.gaps);
    print_row(out, "longest gap (s)", q.longest_gaps);
    if (with_magnitudes) print_row(out, "magnitude", q.magnitudes);
}

// Room for exact counts of every second up to the duration cut-off (bounded for huge cut-offs).
std::uint64_t seconds_limit(const ModelParams& params) {
    // One extra counter makes the cut-off second itself fit: 604800 gives 604801 counters, for 0
    // to 604800. Values past the 2^20 cap go to the map and stay exact.
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(params.max_duration) + 1, 1 << 20);
}

}  // namespace

CascadeQuantities::CascadeQuantities(const ModelParams& params)
    : sizes{std::min<std::uint64_t>(params.max_events + 1, 1 << 20)},
      durations{seconds_limit(params)},
      gaps{seconds_limit(params)},
      longest_gaps{seconds_limit(params)} {}

// Needs a non-empty cascade in time order: front() is read unchecked, and the unsigned gaps would
// wrap if time ran backwards.
void CascadeQuantities::add(const std::vector<Event>& cascade) {
    sizes.add(cascade.size());
    // Whole seconds, as the files hold them: a gap is the difference of two written times.
    std::uint64_t previous = whole(std::floor(cascade.front().time));
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < cascade.size(); ++i) {
        const std::uint64_t time = whole(std::floor(cascade[i].time));
        // Both times are floored before subtracting, so events at 10.9 and 12.1 give a gap of 2,
        // not 1.
        gaps.add(time - previous);
        longest = std::max(longest, time - previous);
        previous = time;
    }
    if (cascade.size() >= 2) longest_gaps.add(longest);
    // Times count from the root at 0, so the last event's time is the duration; a lone root adds 0
    // here but no longest gap.
    durations.add(previous);
    for (const Event& event : cascade) magnitudes.add(whole(std::floor(event.magnitude)));
}

DrawStatistics::DrawStatistics(const ModelParams& params, std::uint64_t large_size)
    : max_events_{params.max_events}, large_size_{large_size}, all_{params}, large_{params} {}

void DrawStatistics::add(const std::vector<Event>& cascade) {
    all_.add(cascade);
    if (cascade.size() >= large_size_) large_.add(cascade);
    tweets_ += cascade.size();
    if (cascade.size() >= max_events_) ++truncated_;
}

void DrawStatistics::print(std::ostream& out) const {
    out << "cascades      " << all_.sizes.count() << "\n"
        << "tweets        " << tweets_ << "\n"
        << "at max-events " << truncated_ << "\n"
        << "redrawn       " << redraws_ << " (below --min-size)\n";
    print_tables(out);
}

void DrawStatistics::print_tables(std::ostream& out) const {
    print_table(out, all_, true);
    out << "\ncascades of at least " << large_size_ << " tweets (--stats-size): " << large_.sizes.count() << "\n";
    // Magnitudes are collected for the large cascades too, but left out of this table.
    print_table(out, large_, false);
}

}  // namespace virelle::synth
