/*
 * Collects timed readings of a count on a background thread and turns them into the longest gap
 * between two moments of growth. The thread appends to samples_ until stop() ends and joins it,
 * which the destructor also does. mutex_ guards samples_, so longest_pause_after can be asked
 * while sampling still runs; describe then words its result.
 */
#include "tests/cluster/progress_watch.hpp"

#include <cstdio>
#include <exception>

namespace virelle::cluster_test {

ProgressWatch::ProgressWatch(Sampler sampler, std::chrono::milliseconds period)
    : thread_([this, sampler = std::move(sampler), period](const std::stop_token& stop) {
        // The thread may start before the constructor returns. thread_ is the last member
        // declared, so mutex_ and samples_ already exist by then.
        run(sampler, period, stop);
      }) {}

ProgressWatch::~ProgressWatch() { stop(); }

void ProgressWatch::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void ProgressWatch::run(Sampler sampler, std::chrono::milliseconds period, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    const auto started = Clock::now();
    std::optional<std::int64_t> value;
    try {
      value = sampler();
    } catch (const std::exception&) {
      // A broker away: no reading this time.
    }
    if (value) {
      const std::lock_guard lock(mutex_);
      samples_.push_back({Clock::now(), *value});
    }
    // Counted from the start of the round, so the sampler's own time is part of the period. A stop
    // request is noticed only after this sleep.
    std::this_thread::sleep_until(started + period);
  }
}

ProgressWatch::Pause ProgressWatch::longest_pause_after(Clock::time_point from) const {
  const std::lock_guard lock(mutex_);
  // The moments the count grew past every earlier reading.
  std::vector<Clock::time_point> progress;
  std::optional<std::int64_t> highest;
  for (const Sample& sample : samples_) {
    if (highest && sample.value <= *highest) continue;
    // The first reading is only a baseline: nothing shows when the count reached it.
    if (highest) progress.push_back(sample.at);
    highest = sample.value;
  }
  Pause longest;
  for (const Sample& sample : samples_) longest.readings_after += sample.at > from ? 1 : 0;
  Clock::time_point previous = from;
  for (const auto at : progress) {
    if (at <= from) {
      previous = at;
      continue;
    }
    const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(at - previous);
    // With growth at -200, 9600 and 9700 ms around `from`, the gaps are 9800 and 100 ms, so length
    // is 9800 and began_after is -200.
    if (!longest.resumed || length > longest.length) {
      longest.length = length;
      longest.began_after = std::chrono::duration_cast<std::chrono::milliseconds>(previous - from);
    }
    longest.resumed = true;
    previous = at;
  }
  return longest;
}

std::string ProgressWatch::describe(const Pause& pause, const std::string& event) {
  const std::string readings = std::to_string(pause.readings_after) + " readings after it";
  if (!pause.resumed) return "no progress seen after " + event + " (" + readings + ")";
  char text[160];
  std::snprintf(text, sizeof text, "stalled %.1f s (from %.1f s after %s; ", pause.length.count() / 1000.0,
                pause.began_after.count() / 1000.0, event.c_str());
  return text + readings + ")";
}

}  // namespace virelle::cluster_test
