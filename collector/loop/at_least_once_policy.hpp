// The at-least-once commit policy: results leave without waiting; every few
// seconds, before partitions are given up, and at the stop, they are flushed
// and the input offsets of the applied events committed, only if every result
// sent so far was delivered. The state of a partition lives only here: it is
// dropped when the partition leaves.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "kafka/async_result_producer.hpp"
#include "status/collector_status.hpp"
#include "loop/commit_policy.hpp"
#include "loop/partition_book.hpp"
#include "loop/processor_table.hpp"

namespace virelle {

class at_least_once_policy : public commit_policy {
 public:
  // `results` carries the results of the processors in `processors`.
  at_least_once_policy(std::string topic, async_result_producer& results, processor_table& processors,
                       partition_book& book, work_counts& counts);

  void attach(tweetConsumer& consumer_) override { consumer = &consumer_; }
  void serve(clock::time_point now) override;
  std::chrono::milliseconds longestWait() const override;
  clock::time_point nextCommit() const override { return next_commit; }
  void commitDue() override;
  void revoking(const std::vector<std::int32_t>& partitions, bool lost, bool cooperative) override;
  void assigning(std::vector<RdKafka::TopicPartition*>& partitions) override;
  void finish() override;
  void fail() noexcept override;

 private:
  void drop(const std::vector<std::int32_t>& partitions);

  std::string topic;
  async_result_producer& results;
  processor_table& processors;
  partition_book& book;
  work_counts& counts;
  tweetConsumer* consumer = nullptr;
  clock::time_point next_commit;
  // Eager protocol only: partitions revoked whose state waits for the next
  // assignment, kept if they come back.
  std::set<std::int32_t> awaiting_assignment;
};

}  // namespace virelle
