// How long the exactly-once mode's commits take: what a commit interval costs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "metrics/histogram.hpp"

namespace virelle {

class commit_timings {
 public:
  void record(std::chrono::microseconds took);

  // "transactions: <N> committed; commit latency over the last <K>: median
  // <X> ms, max <Y> ms" (K the commits since the last text, "none" without
  // one); starts a new interval.
  std::string takeText();

  std::uint64_t committed() const noexcept { return total; }
  // Every commit recorded, by its latency in seconds.
  const metrics::histogram& latencies() const noexcept { return seconds; }

 private:
  std::uint64_t total = 0;
  metrics::histogram seconds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
  std::vector<std::chrono::microseconds> interval;
};

}  // namespace virelle
