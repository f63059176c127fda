#pragma once
// How a replay worker waits for its next event.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

#include "generator/kafka_producer.hpp"
#include "generator/replay_progress.hpp"
#include "generator/replay_schedule.hpp"

namespace virelle {

// A worker's wait for its next event (the scheduler's Wait): until the event is due on the replay's schedule, the
// replay starting at the first wait. Meanwhile it serves the producer's delivery reports at least every 100 ms, so
// that a failed delivery ends the worker (by the producer's exception) soon after the client reports it however
// long the wait, and it ends early when `stop` is requested, by throwing replay_stopped. With `marks`, it records
// when each event is due and every reading of the clock there. Before it sleeps, it calls `before_sleeping` (when
// given; what it throws ends the wait) and brings the producer's counts up to date, so that what is sent and
// counted in steps is sent and current while it waits.
//
// An event that was due already at the last reading of the clock is handed out without reading it again, up to
// `events_per_clock_reading` events in a row: at full speed, reading the clock for each of them cost more than the
// rest of the wait.
class WaitServingDeliveries {
 public:
  static constexpr unsigned events_per_clock_reading = 64;

  WaitServingDeliveries(kafka::Producer& producer, std::stop_token stop,
                        ReplayProgress::ScheduleMarks* marks = nullptr, std::function<void()> before_sleeping = {});

  void operator()(std::chrono::nanoseconds offset);

 private:
  static constexpr std::chrono::milliseconds poll_interval{100};

  kafka::Producer& producer_;
  std::stop_token stop_;
  ReplayProgress::ScheduleMarks* marks_;
  std::function<void()> before_sleeping_;
  ReplayClock clock_;
  ReplayClock::clock::time_point last_poll_{};
  ReplayClock::clock::time_point last_reading_{};
  unsigned events_since_reading_ = 0;
  std::mutex mutex_;
  std::condition_variable_any wake_;
};

}  // namespace virelle
