// What one scrape of the collector's /metrics and /readyz shows: the values
// of one moment of the processing loop, taken together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metrics/histogram.hpp"
#include "status/commit_timings.hpp"
#include "status/exactly_once_counts.hpp"
#include "status/work_counts.hpp"

namespace virelle {

struct partition_figures {
  std::int32_t partition = 0;
  std::int64_t lag = -1;  // messages not yet read; -1 while the client's statistics do not tell
};

struct collector_snapshot {
  bool taken = false;  // false until the loop's first snapshot
  work_figures counts;  // settled, as the status lines count them
  std::uint64_t open_cascades = 0;
  std::vector<partition_figures> assigned;  // in partition order
  std::uint64_t rebalances = 0;
  std::vector<std::int32_t> restoring;  // assigned partitions whose state is still being read
  // The exactly-once mode.
  std::uint64_t transactions_committed = 0;
  metrics::histogram commit_latency = commit_timings().latencies();
  exactly_once_counts exactly_once;
};

}  // namespace virelle
