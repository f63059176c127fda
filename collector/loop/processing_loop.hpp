// The collector's one processing loop, whatever its delivery guarantee: poll
// the input, decode, apply, report the status, and let the commit policy
// commit when it is due.
#pragma once

#include <chrono>

#include "status/collector_status.hpp"
#include "loop/commit_policy.hpp"
#include "kafka/group_rebalance.hpp"
#include "loop/partition_book.hpp"
#include "loop/processor_table.hpp"
#include "virelleConsumer.hpp"

namespace virelle {

// Binds the policy, and the status, which counts "caught up" from the last
// partitions taken, to the group's rebalances: the handlers to build the
// consumer's group_rebalance with.
group_rebalance::handlers rebalance_handlers(commit_policy& policy, collector_status& status);

struct loop_parts {
  tweetConsumer& consumer;
  group_rebalance& rebalance;
  commit_policy& policy;
  processor_table& processors;
  partition_book& book;
  collector_status& status;
  std::chrono::milliseconds close_timeout;  // bound of the last commit and close
};

// Subscribes and processes until a stop is requested; then commits through
// the policy and closes the consumer. On an error, the policy fails, the
// consumer is closed (within close_timeout) and the error rethrown.
void run_processing_loop(loop_parts parts);

}  // namespace virelle
