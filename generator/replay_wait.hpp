#pragma once
// How a replay worker waits for its next event.

#include <chrono>
#include <condition_variable>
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
// when each event is due and every turn of its wait there.
class WaitServingDeliveries {
 public:
  WaitServingDeliveries(kafka::Producer& producer, std::stop_token stop,
                        ReplayProgress::ScheduleMarks* marks = nullptr);

  void operator()(std::chrono::nanoseconds offset);

 private:
  static constexpr std::chrono::milliseconds poll_interval{100};

  kafka::Producer& producer_;
  std::stop_token stop_;
  ReplayProgress::ScheduleMarks* marks_;
  ReplayClock clock_;
  ReplayClock::clock::time_point last_poll_{};
  std::mutex mutex_;
  std::condition_variable_any wake_;
};

}  // namespace virelle
