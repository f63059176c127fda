#pragma once
// What the replay workers have done so far: updated by them, read by the main thread for its progress lines.

#include <atomic>
#include <cstdint>
#include <memory>

namespace virelle {

class ReplayProgress {
 public:
  explicit ReplayProgress(std::uint32_t workers);

  std::atomic<std::uint64_t> delivered{0};       // tweets the broker acknowledged
  std::atomic<std::uint64_t> produced{0};        // tweets handed to the client: once every worker has ended, those
                                                 // not delivered failed or were dropped at a stop
  std::atomic<std::uint64_t> cascades_begun{0};  // cascades whose first tweet was produced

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
  struct Worker {
    std::atomic<std::uint64_t> simulated{0};
    std::atomic<bool> done{false};
  };
  std::uint32_t count_;
  std::unique_ptr<Worker[]> workers_;
};

}  // namespace virelle
