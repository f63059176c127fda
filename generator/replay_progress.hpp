#pragma once
// What the replay workers have done so far: updated by them, read by the main thread for its progress lines.

#include <atomic>
#include <cstdint>
#include <memory>

namespace virelle {

class ReplayProgress {
 public:
  explicit ReplayProgress(std::uint32_t workers);

  // Totals of all workers. Each worker adds to them in steps (kafka::ProducerHooks, CascadeTally), not per
  // message: while the replay runs they may lag behind by a few hundred messages of a worker that does not wait,
  // and they are whole once it has ended. On a cache line of their own, away from what is only read.
  alignas(64) std::atomic<std::uint64_t> delivered{0};  // tweets the broker acknowledged
  std::atomic<std::uint64_t> produced{0};        // tweets handed to the client: once every worker has ended, those
                                                 // not delivered failed or were dropped at a stop
  std::atomic<std::uint64_t> cascades_begun{0};  // cascades whose first tweet was produced
  std::atomic<std::uint64_t> failed{0};          // tweets whose delivery failed
  std::atomic<std::uint64_t> dropped{0};         // tweets left in the client when a stop's bound ran out
  std::atomic<std::uint64_t> cascades_finished{0};  // cascades whose last tweet was produced

  // Where a worker stands on its schedule, in nanoseconds of the steady clock: when the event it waits for or
  // handles is due, and when its loop last turned, that is read the clock (0: not yet). Written by the worker,
  // read by the metrics.
  struct ScheduleMarks {
    std::atomic<std::int64_t> due{0};
    std::atomic<std::int64_t> turned{0};
  };
  ScheduleMarks& marks(std::uint32_t worker) noexcept { return workers_[worker].marks; }
  const ScheduleMarks& marks(std::uint32_t worker) const noexcept { return workers_[worker].marks; }
  bool done(std::uint32_t worker) const noexcept { return workers_[worker].done.load(std::memory_order_relaxed); }
  std::uint32_t workers() const noexcept { return count_; }

  // Worker `worker`'s replay has covered `simulated_seconds` of its schedule.
  void worker_at(std::uint32_t worker, std::uint64_t simulated_seconds) noexcept;
  // Worker `worker` has ended (whatever the reason).
  void worker_done(std::uint32_t worker) noexcept;

  // Tweets produced and not delivered: meaningful once every worker has ended (before, most are on their way).
  std::uint64_t not_delivered() const noexcept;

  // The simulated time the replay has reached: the least among the workers still replaying (the slowest one), or
  // the most when none is.
  std::uint64_t simulated_time() const noexcept;

 private:
  // Written by its worker for every message: each on cache lines of its own, so that workers do not take the line
  // from each other at every write.
  struct alignas(64) Worker {
    std::atomic<std::uint64_t> simulated{0};
    std::atomic<bool> done{false};
    ScheduleMarks marks;
  };
  alignas(64) std::uint32_t count_;
  std::unique_ptr<Worker[]> workers_;
};

// One worker's counts of the cascades it began and finished, added to the shared totals (ReplayProgress) when
// publish() is called and at destruction.
class CascadeTally {
 public:
  explicit CascadeTally(ReplayProgress& progress) noexcept : progress_(progress) {}
  CascadeTally(const CascadeTally&) = delete;
  CascadeTally& operator=(const CascadeTally&) = delete;
  ~CascadeTally() { publish(); }

  void begun(std::uint64_t count = 1) noexcept { begun_ += count; }
  // The worker has finished `total` cascades since it started.
  void finished(std::uint64_t total) noexcept { finished_ = total; }

  void publish() noexcept;

 private:
  ReplayProgress& progress_;
  std::uint64_t begun_ = 0;  // not published yet
  std::uint64_t finished_ = 0;
  std::uint64_t finished_published_ = 0;
};

}  // namespace virelle
