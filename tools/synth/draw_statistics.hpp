// What a run drew: counts and exact quantiles of cascade sizes, durations, gaps between tweets and
// magnitudes.
#pragma once

#include "tools/synth/cascade_model.hpp"

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

namespace virelle::synth {

// Exact quantiles of a multiset of whole numbers in little memory when most values are small (as
// in heavy-tailed data): counts per value, in an array below a threshold and a map above it.
class CountingQuantiles {
public:
    // Values below `dense_limit` are counted in an array of that many counters.
    explicit CountingQuantiles(std::uint64_t dense_limit = 1 << 16) : dense_(dense_limit, 0) {}

    void add(std::uint64_t value);

    std::uint64_t count() const noexcept { return count_; }
    double mean() const noexcept { return count_ == 0 ? 0.0 : sum_ / static_cast<double>(count_); }
    std::uint64_t max() const noexcept { return max_; }

    // Nearest-rank quantile: the smallest value v such that at least ceil(q * count) values are
    // <= v (q in (0, 1]). Returns 0 when nothing was added.
    std::uint64_t quantile(double q) const;

    // The smallest value v such that at least `rank` values are <= v (rank from 1 to count(); a
    // rank past count() gives the maximum). Returns 0 when nothing was added.
    std::uint64_t value_at_rank(std::uint64_t rank) const;

    // How many values are >= `value`.
    std::uint64_t count_at_least(std::uint64_t value) const;

private:
    std::vector<std::uint64_t> dense_;
    std::map<std::uint64_t, std::uint64_t> sparse_;
    std::uint64_t count_ = 0;
    std::uint64_t max_ = 0;
    double sum_ = 0.0;
};

// The quantities that describe one set of cascades, in whole seconds and whole magnitudes as written.
struct CascadeQuantities {
    explicit CascadeQuantities(const ModelParams& params);

    void add(const std::vector<Event>& cascade);

    CountingQuantiles sizes;
    CountingQuantiles durations;     // seconds from the root to the last event
    CountingQuantiles gaps;          // seconds between consecutive events of a cascade
    CountingQuantiles longest_gaps;  // each cascade's longest gap, for cascades of 2 events or more
    CountingQuantiles magnitudes;    // of every event
};

class DrawStatistics {
public:
    // Sizes, durations and gaps are counted exactly in arrays up to the model's cut-offs. Cascades
    // of at least `large_size` events are also described on their own.
    explicit DrawStatistics(const ModelParams& params, std::uint64_t large_size = 10);

    // Records one cascade as written: whole-second times and whole magnitudes.
    void add(const std::vector<Event>& cascade);
    void addRedraw() noexcept { ++redraws_; }

    const CascadeQuantities& all() const noexcept { return all_; }
    // Only the cascades of at least `large_size` events.
    const CascadeQuantities& large() const noexcept { return large_; }
    std::uint64_t tweets() const noexcept { return tweets_; }
    std::uint64_t truncated() const noexcept { return truncated_; }

    // Counts, then print_tables().
    void print(std::ostream& out) const;

    // For all cascades and for the large ones a table of the 50th, 90th, 99th percentiles, maximum
    // and mean of each quantity.
    void print_tables(std::ostream& out) const;

    // The size from which a cascade is also described on its own (`large_size`).
    std::uint64_t large_size() const noexcept { return large_size_; }

private:
    std::size_t max_events_;
    std::uint64_t large_size_;
    CascadeQuantities all_;
    CascadeQuantities large_;
    std::uint64_t tweets_ = 0;
    std::uint64_t truncated_ = 0;   // cascades stopped by the event-count cut-off
    std::uint64_t redraws_ = 0;     // cascades drawn again for being below the minimum size
};

}  // namespace virelle::synth
