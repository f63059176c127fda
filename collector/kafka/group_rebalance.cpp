#include "kafka/group_rebalance.hpp"

#include <memory>

namespace virelle {

void group_rebalance::apply(RdKafka::KafkaConsumer& consumer, bool assign, bool cooperative,
                            std::vector<RdKafka::TopicPartition*>& partitions) {
  if (cooperative) {
    const std::unique_ptr<RdKafka::Error> error(assign ? consumer.incremental_assign(partitions)
                                                       : consumer.incremental_unassign(partitions));
    if (error) throw kafka_error(assign ? "taking assigned partitions" : "giving up partitions", error->str());
  } else {
    check(assign ? consumer.assign(partitions) : consumer.unassign(),
          assign ? "taking assigned partitions" : "giving up partitions");
  }
  for (const RdKafka::TopicPartition* partition : partitions) {
    if (assign) current.insert(partition->partition());
    else current.erase(partition->partition());
  }
  if (!assign && !cooperative) current.clear();
}

void group_rebalance::rebalance_cb(RdKafka::KafkaConsumer* consumer, RdKafka::ErrorCode code,
                                   std::vector<RdKafka::TopicPartition*>& partitions) {
  const bool cooperative = consumer->rebalance_protocol() == "COOPERATIVE";
  const bool assign = code == RdKafka::ERR__ASSIGN_PARTITIONS;
  // Every rebalance of the group this member takes part in ends with an assignment, empty or not.
  if (assign) ++assignments;
  try {
    if (assign) {
      if (on.assigning) on.assigning(partitions);
    } else {
      std::vector<std::int32_t> numbers;
      for (const RdKafka::TopicPartition* partition : partitions) numbers.push_back(partition->partition());
      // The handler must see the partitions as still ours, to commit them.
      if (on.revoking) on.revoking(numbers, consumer->assignment_lost(), cooperative);
    }
  } catch (...) {
    if (!pending) pending = std::current_exception();
  }
  try {
    // Revoked partitions are given up even when the handler failed: the group
    // has moved them already.
    apply(*consumer, assign, cooperative, partitions);
    if (assign && on.taken) {
      std::vector<std::int32_t> numbers;
      for (const RdKafka::TopicPartition* partition : partitions) numbers.push_back(partition->partition());
      on.taken(numbers);
    }
  } catch (...) {
    if (!pending) pending = std::current_exception();
  }
}

void group_rebalance::rethrowPending() {
  if (!pending) return;
  std::exception_ptr error = pending;
  pending = nullptr;
  std::rethrow_exception(error);
}

}  // namespace virelle
