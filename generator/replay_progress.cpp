/*
 * Each worker stores its position and end flag in a slot of its own, while cascade counts reach
 * the shared totals in batches through publish(). Readers derive the undelivered count and the
 * overall position from these atomics without a lock, so a result may mix slightly different
 * moments.
 */
#include "generator/replay_progress.hpp"

#include <algorithm>
#include <limits>

namespace virelle {

ReplayProgress::ReplayProgress(std::uint32_t workers) : count_(workers), workers_(std::make_unique<Worker[]>(workers)) {}

void ReplayProgress::worker_at(std::uint32_t worker, std::uint64_t simulated_seconds) noexcept {
  workers_[worker].simulated.store(simulated_seconds, std::memory_order_relaxed);
}

void ReplayProgress::worker_done(std::uint32_t worker) noexcept {
  workers_[worker].done.store(true, std::memory_order_relaxed);
}

// The finished count is a running total, so just its growth since the last call is added: 5
// published, now 8, adds 3.
void CascadeTally::publish() noexcept {
  if (begun_ != 0) progress_.cascades_begun.fetch_add(begun_, std::memory_order_relaxed);
  begun_ = 0;
  if (finished_ != finished_published_)
    progress_.cascades_finished.fetch_add(finished_ - finished_published_, std::memory_order_relaxed);
  finished_published_ = finished_;
}

std::uint64_t ReplayProgress::not_delivered() const noexcept {
  const std::uint64_t sent = produced.load();
  const std::uint64_t acknowledged = delivered.load();
  // Batched totals can briefly show more acknowledged than sent; the unsigned difference would
  // wrap.
  return sent > acknowledged ? sent - acknowledged : 0;
}

std::uint64_t ReplayProgress::simulated_time() const noexcept {
  std::uint64_t slowest_running = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t furthest = 0;
  for (std::uint32_t i = 0; i < count_; ++i) {
    const std::uint64_t at = workers_[i].simulated.load(std::memory_order_relaxed);
    furthest = std::max(furthest, at);
    if (!workers_[i].done.load(std::memory_order_relaxed)) slowest_running = std::min(slowest_running, at);
  }
  return slowest_running == std::numeric_limits<std::uint64_t>::max() ? furthest : slowest_running;
}

}  // namespace virelle
