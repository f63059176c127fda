// What the collector does when its consumer group moves partitions.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <set>
#include <vector>

#include "kafka/kafka_client.hpp"

namespace virelle {

// Applies the assignment changes the group decides, with either protocol
// (cooperative: only the partitions that move; eager: all of them, every
// time), and tells the collector first. The client calls it from inside
// tweetConsumer::poll(); an exception of a handler cannot cross the client's
// code, so it is kept and rethrown by rethrowPending() after the poll.
class group_rebalance : public RdKafka::RebalanceCb {
 public:
  struct handlers {
    // Before `partitions` are given up. `lost`: the group already gave them to
    // another member (nothing may be committed for them any more).
    // `cooperative`: only these partitions move; otherwise every assigned
    // partition is revoked and some may come back in the next assignment.
    std::function<void(const std::vector<std::int32_t>& partitions, bool lost, bool cooperative)> revoking;
    // Before `partitions` are taken; a handler may set each one's start
    // offset (left unset, the group's committed offset counts).
    std::function<void(std::vector<RdKafka::TopicPartition*>& partitions)> assigning;
    // Once the consumer has taken `partitions` (to pause some, say).
    std::function<void(const std::vector<std::int32_t>& partitions)> taken;
  };

  explicit group_rebalance(handlers handlers_) : on(std::move(handlers_)) {}

  void rebalance_cb(RdKafka::KafkaConsumer* consumer, RdKafka::ErrorCode code,
                    std::vector<RdKafka::TopicPartition*>& partitions) override;

  // Rethrows the first exception a handler threw since the last call.
  void rethrowPending();

  // The partitions assigned to this member now.
  const std::set<std::int32_t>& assigned() const noexcept { return current; }
  // The rebalances of the group this member took part in so far.
  std::uint64_t rebalances() const noexcept { return assignments; }

 private:
  void apply(RdKafka::KafkaConsumer& consumer, bool assign, bool cooperative,
             std::vector<RdKafka::TopicPartition*>& partitions);

  handlers on;
  std::set<std::int32_t> current;
  std::exception_ptr pending;
  std::uint64_t assignments = 0;
};

}  // namespace virelle
