// The endpoint that reads tweet events from the input topic.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "collectorParams.hpp"
#include "kafka/consumed_batch.hpp"
#include "kafka/consumer_events.hpp"
#include "kafka/kafka_client.hpp"

namespace virelle {

// A consumer of the one topic `topic`, in a consumer group. It never commits
// by itself: the collector commits the offsets of what it has applied.
class tweetConsumer {
 public:
  // Client options, in order: bootstrap.servers = kafka.brokers,
  // auto.offset.reset = consumerConfig.offset_reset, group.id =
  // consumerConfig.group_id, then those of consumer_configuration() (the
  // collector's own and the file's); the topic is topic.in. Throws
  // kafka_error when the client refuses an option or cannot be created.
  explicit tweetConsumer(params::collector config);

  // A consumer built from the given client options, for `topic`; `rebalance`,
  // when given, is told of every assignment change, and `events` of the
  // client's statistics, log lines and errors (which it then writes instead
  // of the client); both must outlive the consumer.
  tweetConsumer(const Configuration& configuration, std::string topic, RdKafka::RebalanceCb* rebalance = nullptr,
                consumer_events* events = nullptr);

  tweetConsumer(const tweetConsumer&) = delete;
  tweetConsumer& operator=(const tweetConsumer&) = delete;

  // Releases the client without the close sequence: when close() was not
  // called, the group learns of the departure only when this member's
  // session expires. close() is the orderly way out.
  ~tweetConsumer() = default;

  // Subscribes to the list holding the single topic `topic`. Throws kafka_error.
  void subscribeTopic();

  // The next message, or an error delivered as a message (ERR__TIMED_OUT when
  // nothing arrived within `timeout`). Never null.
  MessagePtr poll(std::chrono::milliseconds timeout);
  // Fills `batch` with the messages the client holds, waiting up to `timeout`
  // for the first; errors come as messages, as from poll(). Returns how many.
  std::size_t pollBatch(std::chrono::milliseconds timeout, consumed_batch& batch);

  // Commits `offsets` (the next offset to read, per partition) and waits for
  // the answer. Throws kafka_error.
  void commitSync(const std::vector<RdKafka::TopicPartition*>& offsets);
  // Commits `offsets` without waiting; a failure is only seen by the next commit.
  void commitAsync(const std::vector<RdKafka::TopicPartition*>& offsets);

  // Leaves the group, so that another member takes over the partitions at
  // once, also as a static member (within leave_wait), and closes the client.
  // Throws kafka_error.
  void close();
  bool closed() const noexcept { return is_closed; }

  const std::string& topicName() const noexcept { return topic; }
  RdKafka::KafkaConsumer& client() noexcept { return *consumer; }

  // How long close() serves the client for the partitions to be given up,
  // and then for the leave request to go out.
  static constexpr std::chrono::milliseconds leave_wait{2000};
  static constexpr std::chrono::milliseconds leave_grace{200};

 private:
  void leave_group();

  std::string topic;
  ConsumerPtr consumer;
  CPtr<rd_kafka_queue_t> queue;  // the client's own queue of messages and events; released before the client
  bool is_closed = false;
};

}  // namespace virelle
