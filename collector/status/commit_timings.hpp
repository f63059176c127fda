// How long the exactly-once mode's commits take: what a commit interval costs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace virelle {

class commit_timings {
 public:
  void record(std::chrono::microseconds took);

  // "transactions: <N> committed; commit latency over the last <K>: median
  // <X> ms, max <Y> ms" (K the commits since the last text, "none" without
  // one); starts a new interval.
  std::string takeText();

  std::uint64_t committed() const noexcept { return total; }

 private:
  std::uint64_t total = 0;
  std::vector<std::chrono::microseconds> interval;
};

}  // namespace virelle
