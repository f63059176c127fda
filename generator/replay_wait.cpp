#include "generator/replay_wait.hpp"

#include <algorithm>
#include <utility>

#include "generator/event.hpp"

namespace virelle {

WaitServingDeliveries::WaitServingDeliveries(kafka::Producer& producer, std::stop_token stop,
                                             ReplayProgress::ScheduleMarks* marks)
    : producer_(producer), stop_(std::move(stop)), marks_(marks) {}

void WaitServingDeliveries::operator()(std::chrono::nanoseconds offset) {
  const auto due = clock_.due(offset);
  if (marks_ != nullptr) marks_->due.store(std::chrono::nanoseconds(due.time_since_epoch()).count(), std::memory_order_relaxed);
  for (;;) {
    if (stop_.stop_requested()) throw replay_stopped{};
    const auto now = ReplayClock::clock::now();
    if (marks_ != nullptr)
      marks_->turned.store(std::chrono::nanoseconds(now.time_since_epoch()).count(), std::memory_order_relaxed);
    if (now - last_poll_ >= poll_interval) {
      last_poll_ = now;
      producer_.poll(std::chrono::milliseconds(0));  // throws when a delivery failed
    }
    if (now >= due) return;
    // Woken early by the stop; the predicate only matters for that.
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, stop_, std::min(due, now + poll_interval), [] { return false; });
  }
}

}  // namespace virelle
