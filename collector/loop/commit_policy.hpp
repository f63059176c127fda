// What sets the two delivery guarantees apart in the processing loop: when
// and how work is committed, and what happens when partitions move.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "kafka/kafka_client.hpp"

namespace virelle {

class tweetConsumer;

class commit_policy {
 public:
  using clock = std::chrono::steady_clock;

  virtual ~commit_policy() = default;

  // The consumer exists: the policy may call it from now on.
  virtual void attach(tweetConsumer& consumer) = 0;

  // Before an event of a ready partition is applied.
  virtual void beforeEvent() {}
  // Every turn of the loop, after the event (if any): deliveries, restores.
  virtual void serve(clock::time_point now) { (void)now; }
  // The longest the loop may wait for an event before serving again.
  virtual std::chrono::milliseconds longestWait() const = 0;

  // When the next periodic commit is due, and the commit itself.
  virtual clock::time_point nextCommit() const = 0;
  virtual void commitDue() = 0;

  // The group moves partitions (see group_rebalance): before they are given
  // up, before they are taken, and once the consumer has taken them.
  virtual void revoking(const std::vector<std::int32_t>& partitions, bool lost, bool cooperative) = 0;
  virtual void assigning(std::vector<RdKafka::TopicPartition*>& partitions) = 0;
  virtual void assigned(const std::vector<std::int32_t>& partitions) { (void)partitions; }

  // At a requested stop: the last commit, before the consumer closes. Throws
  // when it cannot be made.
  virtual void finish() = 0;
  // After an error: whatever is open is given up, nothing more committed.
  virtual void fail() noexcept = 0;
};

}  // namespace virelle
