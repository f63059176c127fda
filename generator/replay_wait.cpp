#include "generator/replay_wait.hpp"

#include <algorithm>
#include <utility>

#include "generator/event.hpp"

namespace virelle {

WaitServingDeliveries::WaitServingDeliveries(kafka::Producer& producer, std::stop_token stop)
    : producer_(producer), stop_(std::move(stop)) {}

void WaitServingDeliveries::operator()(std::chrono::nanoseconds offset) {
  const auto due = clock_.due(offset);
  for (;;) {
    if (stop_.stop_requested()) throw replay_stopped{};
    const auto now = ReplayClock::clock::now();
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
