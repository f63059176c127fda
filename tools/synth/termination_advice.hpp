// Which termination delay (the collector's `terminated`) fits a set of cascades. The collector judges
// a cascade over at the first event of its source that comes `terminated` seconds or more after the
// cascade's last tweet: a gap of `terminated` or more between two tweets of a cascade always cuts it
// there, and a cascade is reported whole exactly when its longest gap is shorter.
#pragma once

#include "tools/synth/draw_statistics.hpp"

#include <cstdint>
#include <optional>
#include <ostream>

namespace virelle::synth {

// The smallest `terminated` (at least 1) that keeps at least `share` (in (0, 1]) of the cascades
// described by `cascades` whole; 1 when there are none.
std::uint64_t terminated_keeping(const CascadeQuantities& cascades, double share);

// How many of the cascades described by `cascades` `terminated` cuts: those whose longest gap is
// `terminated` or more.
std::uint64_t cascades_cut(const CascadeQuantities& cascades, std::uint64_t terminated);

// For the large cascades of `statistics` (those the collector may report with min_cascade_size set
// to --stats-size): the terminated that keeps 99 %, 99.9 % and all of them whole, and how many
// `given` (--terminated) cuts, e.g.
//   terminated for the 1338 cascades of at least 10 tweets (a gap that long inside a cascade cuts it):
//     terminated=257830     keeps 99% of them whole
//     ...
//     terminated=1800       (--terminated) cuts 1205 of them (90.06%)
void print_termination_advice(std::ostream& out, const DrawStatistics& statistics, std::optional<std::uint64_t> given);

}  // namespace virelle::synth
