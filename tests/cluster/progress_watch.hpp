// How long a failover stalled the pipeline: a count that grows while the pipeline works (messages
// stored, offsets committed) is sampled on a thread of its own, and the longest time it stood still
// is read afterwards. Figures to print, never to assert on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace virelle::cluster_test {

using Clock = std::chrono::steady_clock;

class ProgressWatch {
 public:
  // Reads the count now; nothing when it cannot be read (a broker away): that sample shows no progress.
  using Sampler = std::function<std::optional<std::int64_t>()>;

  // Starts sampling at once, every `period`.
  explicit ProgressWatch(Sampler sampler, std::chrono::milliseconds period = std::chrono::milliseconds(100));
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;
  ~ProgressWatch();

  // Ends the sampling; the samples stay.
  void stop();

  struct Pause {
    std::chrono::milliseconds length{0};         // from the last progress before it to the first after it
    std::chrono::milliseconds began_after{0};    // its start, counted from `from` (negative: before it)
    bool resumed = false;                        // progress was seen after `from`
    std::size_t readings_after = 0;              // samples read after `from`, progress or not
  };
  // The longest stretch without progress that ends after `from`, counted from the last progress
  // seen at or before `from`.
  Pause longest_pause_after(Clock::time_point from) const;

  // "stalled 9.8 s (from 0.2 s after the kill; 140 readings after it)", or "no progress seen after
  // the kill (...)".
  static std::string describe(const Pause& pause, const std::string& event);

 private:
  struct Sample {
    Clock::time_point at;
    std::int64_t value;
  };
  void run(Sampler sampler, std::chrono::milliseconds period, const std::stop_token& stop);

  mutable std::mutex mutex_;
  std::vector<Sample> samples_;  // only the samples that could be read
  std::jthread thread_;
};

}  // namespace virelle::cluster_test
