// The exactly-once mode's one producer: results, state records and consumer
// offsets go out together in transactions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kafka/kafka_client.hpp"
#include "kafka/produce_batch.hpp"

namespace virelle {

// Thrown when another producer with the same transactional id took over (or
// the client reports any other fatal error): this one can do nothing more.
class fenced_error : public kafka_error {
 public:
  using kafka_error::kafka_error;
};

class transactional_producer {
 public:
  // `configuration` must hold transactional.id. `timeout` bounds every
  // transactional call. Throws kafka_error when the client cannot be created.
  transactional_producer(const Configuration& configuration, std::chrono::milliseconds timeout);

  transactional_producer(const transactional_producer&) = delete;
  transactional_producer& operator=(const transactional_producer&) = delete;

  // Registers the transactional id with the broker; a predecessor with the
  // same id is fenced and its open transaction aborted. Retries what the
  // client calls retriable until `deadline` passes. Throws fenced_error or
  // kafka_error.
  void initTransactions(std::chrono::milliseconds deadline);

  // Starts a transaction unless one is open. Throws fenced_error or kafka_error.
  void begin();
  bool inTransaction() const noexcept { return open; }

  // Queues a message in the open transaction: `value` null is a tombstone,
  // `partition` RdKafka::Topic::PARTITION_UA leaves it to the partitioner.
  // Returns false, queuing nothing, when the message is larger than the
  // client accepts or than the broker was found to accept on that topic.
  // Throws kafka_error for any other refusal.
  bool send(const std::string& topic, std::int32_t partition, const std::string* key, const std::string* value);

  enum class commit_outcome { committed, aborted };

  // Adds the consumer's `offsets` (next offsets to read) to the transaction
  // and commits it. When the transaction can only be aborted (a message the
  // broker refused, a rebalance that fenced the consumer group generation, a
  // lost coordinator) it is aborted and `aborted` returned: none of its
  // messages or offsets count, and the caller must rewind to the last commit.
  // Retriable failures are retried within the timeout. Throws fenced_error
  // for a fatal error and kafka_error otherwise.
  commit_outcome commit(const std::vector<RdKafka::TopicPartition*>& offsets, RdKafka::KafkaConsumer& consumer);

  // Aborts the open transaction, if any. Throws like commit().
  void abort();

  // Hands the messages gathered so far to the client and serves its reports,
  // waiting up to `timeout` for them.
  void poll(std::chrono::milliseconds timeout);

  // Text of the last abort's cause, for the line the caller writes.
  const std::string& lastAbortReason() const noexcept { return abort_reason; }

 private:
  class delivery_reports : public RdKafka::DeliveryReportCb {
   public:
    void dr_cb(RdKafka::Message& message) override;
    // Per topic, the size of the smallest message the broker refused.
    std::map<std::string, std::size_t, std::less<>> refused_sizes;
  };

  // The messages of a topic gathered on our side join the transaction
  // together, in the order sent, at the next poll() or commit, or once there
  // are topic_batches::batch_size of them. An abort drops them.
  void produce_pending(topic_batches::lane& lane);
  void produce_all_pending();
  // Handles the client's immediate answer to a message of `topic`; false for
  // a refusal for its size.
  bool accepted(RdKafka::ErrorCode produced, const std::string& topic);

  // Calls `operation` until it succeeds or fails for a reason that is not
  // retriable. Returns the error (null on success).
  std::unique_ptr<RdKafka::Error> retry(const std::function<RdKafka::Error*()>& operation);
  [[noreturn]] void fail(const std::string& what, const RdKafka::Error& error);

  std::chrono::milliseconds timeout;
  delivery_reports reports;  // registered in the client's configuration: must outlive `producer`
  ProducerPtr producer;
  topic_batches batches;  // declared after `producer`: released before the client
  std::size_t message_limit = 0;  // the client's message.max.bytes
  bool open = false;
  bool failed = false;  // the open transaction can only be aborted
  std::string abort_reason;
};

}  // namespace virelle
