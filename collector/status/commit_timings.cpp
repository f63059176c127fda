/*
 * Keeps commit latencies in two ways: a total and a histogram that grow over the whole run, and a
 * list for the current interval. takeText sums up that list and empties it, so each text covers
 * only the commits since the one before.
 */
#include "status/commit_timings.hpp"

#include <algorithm>
#include <cstdio>

namespace virelle {

namespace {

std::string millis(std::chrono::microseconds took) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(took.count()) / 1000.0);
  return text;
}

}  // namespace

void commit_timings::record(std::chrono::microseconds took) {
  ++total;
  interval.push_back(took);
  seconds.observe(std::chrono::duration<double>(took).count());
}

std::string commit_timings::takeText() {
  std::string text = "transactions: " + std::to_string(total) + " committed; commit latency ";
  if (interval.empty()) return text + "over the interval: none";
  // Full sorting is not needed for the median. An even count takes the upper of the two middle
  // values: 10, 20, 30 and 40 give 30.
  const auto middle = interval.begin() + static_cast<std::ptrdiff_t>(interval.size() / 2);
  std::nth_element(interval.begin(), middle, interval.end());
  const auto median = *middle;
  const auto longest = *std::max_element(interval.begin(), interval.end());
  text += "over the last " + std::to_string(interval.size()) + ": median " + millis(median) + " ms, max " +
          millis(longest) + " ms";
  interval.clear();
  return text;
}

}  // namespace virelle
