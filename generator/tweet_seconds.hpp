#pragma once
// A tweet's time in whole seconds of simulated time, from the time column and the unit of the data set.

#include <cstdint>

namespace virelle {

// Whether a time in seconds (time * seconds_per_time_unit, rounded) is one a replay may send: negative times have
// no meaning, and the collector cannot hold one beyond 2^53 - 1 (largest_simulated_time). From 2^53 on a double is
// a whole number, but a time written beyond 2^53 - 1 may have been rounded to one when it was read. False for not
// a number.
inline bool is_sendable_seconds(double seconds) noexcept { return seconds >= 0.0 && seconds < 0x1p53; }

// The nearest whole second to a sendable time in seconds, a half going up.
inline std::uint64_t nearest_whole_second(double seconds) noexcept {
  // From 2^52 on a double is a whole number too, and adding a half would round to an even number instead.
  if (seconds >= 0x1p52) return static_cast<std::uint64_t>(seconds);
  return static_cast<std::uint64_t>(seconds + 0.5);
}

}  // namespace virelle
