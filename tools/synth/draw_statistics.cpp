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
    if (count_ == 0) return 0;
    auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_)));
    if (rank < 1) rank = 1;
    if (rank > count_) rank = count_;
    std::uint64_t seen = 0;
    for (std::uint64_t value = 0; value < dense_.size(); ++value) {
        seen += dense_[value];
        if (seen >= rank) return value;
    }
    for (const auto& [value, n] : sparse_) {
        seen += n;
        if (seen >= rank) return value;
    }
    return max_;
}

namespace {

std::uint64_t whole(double value) {
    constexpr double limit = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    return value >= limit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(value);
}

void print_row(std::ostream& out, const char* name, const CountingQuantiles& values) {
    out << std::left << std::setw(14) << name << std::right;
    for (double q : {0.5, 0.9, 0.99}) out << std::setw(12) << values.quantile(q);
    out << std::setw(20) << values.max() << std::setw(14) << std::fixed << std::setprecision(2) << values.mean()
        << "\n";
}

}  // namespace

DrawStatistics::DrawStatistics(const ModelParams& params)
    : max_events_{params.max_events},
      sizes_{std::min<std::uint64_t>(params.max_events + 1, 1 << 20)},
      durations_{std::min<std::uint64_t>(static_cast<std::uint64_t>(params.max_duration) + 1, 1 << 20)} {}

void DrawStatistics::add(const std::vector<Event>& cascade) {
    sizes_.add(cascade.size());
    durations_.add(whole(std::floor(cascade.back().time)));
    for (const Event& event : cascade) magnitudes_.add(whole(std::floor(event.magnitude)));
    tweets_ += cascade.size();
    if (cascade.size() >= max_events_) ++truncated_;
}

void DrawStatistics::print(std::ostream& out) const {
    out << "cascades      " << sizes_.count() << "\n"
        << "tweets        " << tweets_ << "\n"
        << "at max-events " << truncated_ << "\n"
        << "redrawn       " << redraws_ << " (below --min-size)\n"
        << std::left << std::setw(14) << "quantiles" << std::right << std::setw(12) << "p50" << std::setw(12) << "p90"
        << std::setw(12) << "p99" << std::setw(20) << "max" << std::setw(14) << "mean" << "\n";
    print_row(out, "size", sizes_);
    print_row(out, "duration (s)", durations_);
    print_row(out, "magnitude", magnitudes_);
}

}  // namespace virelle::synth
