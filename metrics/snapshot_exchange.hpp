// Hands whole snapshots of values from the thread that works to the threads
// that answer scrapes, without the working thread ever waiting for them.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

namespace virelle::metrics {

// Three slots: the writer fills its own and swaps it, in one atomic step,
// with the slot in the middle; a reader swaps the middle one with its own
// when a newer snapshot is there. So a reader always sees one whole snapshot
// as it was published, never a mix of two, and the writer never blocks:
// publishing is one atomic exchange whatever the readers do. Readers take
// turns among themselves (a mutex only they use).
//
// Requirements on Snapshot: default construction, and copy or move
// assignment for the writer's fill. One writer thread; any number of readers.
template <typename Snapshot>
class snapshot_exchange {
 public:
  // The writer's slot. It holds an older snapshot (or a default one): the
  // writer sets every value before publish().
  Snapshot& writing() noexcept { return slots[back]; }

  // Makes the writer's slot the latest snapshot; writing() then gives
  // another slot. Wait-free.
  void publish() noexcept { back = middle.exchange(back | fresh, std::memory_order_acq_rel) & index_mask; }

  // Calls `read` with the latest published snapshot (a default one before
  // the first publish) and returns what it returns. The snapshot stays as it
  // is while `read` runs.
  template <typename Read>
  auto read(Read&& read) {
    const std::scoped_lock lock(readers);
    if (middle.load(std::memory_order_relaxed) & fresh)
      front = middle.exchange(front, std::memory_order_acq_rel) & index_mask;
    return std::forward<Read>(read)(std::as_const(slots[front]));
  }

 private:
  static constexpr unsigned index_mask = 3;
  static constexpr unsigned fresh = 4;  // the middle slot holds a snapshot no reader took yet

  std::array<Snapshot, 3> slots{};
  std::atomic<unsigned> middle{1};
  unsigned back = 0;   // the writer's
  unsigned front = 2;  // the readers', under `readers`
  std::mutex readers;
};

}  // namespace virelle::metrics
