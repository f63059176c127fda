// The exactly-once commit policy: one transaction per commit interval carries
// the results, the state changes and the input offsets, so that a reader with
// read_committed sees every result once, whatever crashes, restarts and
// rebalances happen in between. A partition taken from the group is paused
// while its state is read, and the others go on meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "status/collector_status.hpp"
#include "loop/commit_policy.hpp"
#include "loop/partition_book.hpp"
#include "config/processing_settings.hpp"
#include "loop/processor_table.hpp"
#include "state/state_journal.hpp"
#include "state/state_restorer.hpp"
#include "state/state_store.hpp"
#include "kafka/transactional_producer.hpp"

namespace virelle {

class exactly_once_policy : public commit_policy {
 public:
  struct parts {
    std::string topic;  // the input
    const processing_settings& processing;
    transactional_producer& producer;
    state_store& store;
    state_journal& journal;
    processor_table& processors;
    partition_book& book;
    collector_status& status;
  };

  // Bound of each call to the broker about a transaction, offsets, positions
  // or the state topic.
  static constexpr std::chrono::seconds broker_call_timeout{30};

  explicit exactly_once_policy(parts parts_);

  void attach(tweetConsumer& consumer_) override { consumer = &consumer_; }
  void beforeEvent() override { use.producer.begin(); }
  void serve(clock::time_point now) override;
  std::chrono::milliseconds longestWait() const override;
  clock::time_point nextCommit() const override { return next_commit; }
  void commitDue() override;
  void revoking(const std::vector<std::int32_t>& partitions, bool lost, bool cooperative) override;
  void assigning(std::vector<RdKafka::TopicPartition*>& partitions) override;
  void assigned(const std::vector<std::int32_t>& partitions) override;
  void finish() override;
  void fail() noexcept override;

 private:
  // Commits the open transaction; on an abort, rewinds and returns false.
  bool commit();
  // Back to the last commit: the aborted transaction's changes never
  // happened. `leaving` partitions are about to be given up: left as they are.
  void rewind(const std::vector<std::int32_t>& leaving = {});
  // Sends the journal's changes into the open transaction.
  void writeState();
  void resume(const std::vector<restored_partition>& restored);
  // "collector: took partition P of topic T: restored ..."
  void writeTaken(const restored_partition& partition);
  // "collector: state restored in <ms> ms", the restore begun at `start`.
  void writeRestored(clock::time_point start);
  // Moves the consumer's position in `partition` to `offset`.
  void seek(std::int32_t partition, std::int64_t offset);
  void pauseOrResume(const std::vector<std::int32_t>& partitions, bool pause);

  parts use;
  std::unique_ptr<state_restorer> restorer;
  tweetConsumer* consumer = nullptr;
  clock::time_point next_commit;
  clock::time_point restore_started;
  clock::time_point next_delivery_reports;
  bool failed = false;  // after an error nothing more is committed
  int aborts_in_a_row = 0;
};

}  // namespace virelle
