#pragma once
// The largest simulated time that the generator sends.

#include <cstdint>

namespace virelle {

// 2^53 - 1 seconds (about 285 million years). The collector keeps a cascade's times as doubles, which hold every
// whole number up to 2^53 exactly, and refuses an event whose time lies beyond this bound; a data file's time read
// as a double is exact up to here too. A replay's clock starts at 0 and grows with every cascade that a worker
// chains after another (see estimated_replay_span): a few times 10^8 seconds for a long replay.
inline constexpr std::uint64_t largest_simulated_time = (std::uint64_t{1} << 53) - 1;

}  // namespace virelle
