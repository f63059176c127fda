/*
 * Judges a loop by the age of its last beat.
 */
#include "metrics/heartbeat.hpp"

#include <cstdio>

namespace virelle::metrics {

heartbeat::heartbeat(std::string what_, clock::duration bound, clock::time_point start)
    : what(std::move(what_)), limit(bound), last(start.time_since_epoch().count()) {}

probe_answer heartbeat::check(clock::time_point now) const {
  // Negative when a beat is later than `now`, which passes as recent.
  const auto since = now - lastBeat();
  if (since <= limit) return {true, {}};
  return {false, what + " has not turned for " + seconds_text(since) + " s (the bound is " + seconds_text(limit) + " s)"};
}

std::string seconds_text(std::chrono::steady_clock::duration duration) {
  char text[32];
  // Rounded: 10.04 s against a 10 s bound reads "10.0" for both.
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace virelle::metrics
