/*
 * Copies the loop's figures into the snapshot being written, then publishes it. Between due times
 * it returns before copying anything.
 */
#include "scrape/loop_metrics.hpp"

#include "scrape/collector_metrics.hpp"

namespace virelle {

void publish_metrics(loop_parts& parts, std::chrono::steady_clock::time_point now) {
  collector_metrics* metrics = parts.status.metrics();
  if (metrics == nullptr || !metrics->due(now)) return;
  collector_snapshot& snapshot = metrics->writing();
  snapshot.counts = parts.status.counts().settled();
  snapshot.open_cascades = parts.status.openCascades();
  // The snapshot is reused and holds older values, so the lists are emptied before they are filled
  // again.
  snapshot.assigned.clear();
  snapshot.restoring.clear();
  const auto& lags = parts.status.lastLags();
  for (const std::int32_t partition : parts.rebalance.assigned()) {
    // Stays -1 when there are no statistics yet or they lack this partition; the exposition then
    // leaves its lag out.
    std::int64_t lag = -1;
    if (lags) {
      const auto found = lags->find(partition);
      if (found != lags->end()) lag = found->second;
    }
    snapshot.assigned.push_back({partition, lag});
    if (parts.book.restoring(partition)) snapshot.restoring.push_back(partition);
  }
  snapshot.rebalances = parts.rebalance.rebalances();
  snapshot.transactions_committed = parts.status.commits().committed();
  snapshot.commit_latency = parts.status.commits().latencies();
  snapshot.exactly_once = parts.status.exactlyOnce();
  metrics->publish(now);
}

}  // namespace virelle
