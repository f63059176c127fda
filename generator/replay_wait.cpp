/*
 * A worker's wait for its next event doubles as the time to serve the producer's deliveries, and a
 * requested stop ends it by throwing replay_stopped. The first call starts the clock, and the last
 * reading is kept between calls.
 */
#include "generator/replay_wait.hpp"

#include <algorithm>
#include <utility>

#include "generator/event.hpp"

namespace virelle {

WaitServingDeliveries::WaitServingDeliveries(kafka::Producer& producer, std::stop_token stop,
                                             ReplayProgress::ScheduleMarks* marks,
                                             std::function<void()> before_sleeping)
    : producer_(producer), stop_(std::move(stop)), marks_(marks), before_sleeping_(std::move(before_sleeping)) {}

void WaitServingDeliveries::operator()(std::chrono::nanoseconds offset) {
  const auto due = clock_.due(offset);
  if (marks_ != nullptr) marks_->due.store(std::chrono::nanoseconds(due.time_since_epoch()).count(), std::memory_order_relaxed);
  if (stop_.stop_requested()) throw replay_stopped{};
  // An event due by the last reading is certainly due now, as the steady clock never goes back.
  // The counter still forces a fresh reading now and then, so a late worker keeps polling.
  if (due <= last_reading_ && ++events_since_reading_ < events_per_clock_reading) return;
  for (;;) {
    const auto now = ReplayClock::clock::now();
    last_reading_ = now;
    events_since_reading_ = 0;
    if (marks_ != nullptr)
      marks_->turned.store(std::chrono::nanoseconds(now.time_since_epoch()).count(), std::memory_order_relaxed);
    if (now - last_poll_ >= poll_interval) {
      last_poll_ = now;
      producer_.poll(std::chrono::milliseconds(0));  // throws when a delivery failed
    }
    if (now >= due) return;
    if (before_sleeping_) before_sleeping_();
    producer_.publish_counts();
    {
      // Woken early by the stop; the predicate only matters for that.
      std::unique_lock lock(mutex_);
      // Capping the sleep at poll_interval keeps deliveries served during a long wait.
      wake_.wait_until(lock, stop_, std::min(due, now + poll_interval), [] { return false; });
    }
    if (stop_.stop_requested()) throw replay_stopped{};
  }
}

}  // namespace virelle
