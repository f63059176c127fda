// Liveness: whether a loop has turned lately.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "metrics/http_endpoint.hpp"

namespace virelle::metrics {

// Beaten by the thread of a loop at its turns, read by the threads that
// answer /healthz. A beat is one relaxed atomic store.
class heartbeat {
 public:
  using clock = std::chrono::steady_clock;

  // `what` names the loop in the answer ("the poll loop"); `bound` is how
  // long it may go without a turn. The first beat is `start`.
  heartbeat(std::string what, clock::duration bound, clock::time_point start = clock::now());

  void beat(clock::time_point now) noexcept { last.store(now.time_since_epoch().count(), std::memory_order_relaxed); }

  clock::time_point lastBeat() const noexcept { return clock::time_point(clock::duration(last.load(std::memory_order_relaxed))); }

  // ok while the last beat is at most `bound` before `now`; otherwise
  // "<what> has not turned for <s> s (the bound is <s> s)".
  probe_answer check(clock::time_point now = clock::now()) const;

  clock::duration bound() const noexcept { return limit; }

 private:
  std::string what;
  clock::duration limit;
  std::atomic<clock::rep> last;
};

// Seconds with one decimal: "12.3".
std::string seconds_text(std::chrono::steady_clock::duration duration);

}  // namespace virelle::metrics
