// The endpoint that reads tweet events from the input topic.
#pragma once

#include <chrono>
#include <string>

#include "collectorParams.hpp"
#include "kafka_client.hpp"

namespace virelle {

// A consumer of the one topic `topic`, in a consumer group. Offsets are
// committed by the client itself (periodically, and on close()).
class tweetConsumer {
 public:
  // Client options, in order: bootstrap.servers = kafka.brokers,
  // auto.offset.reset = consumerConfig.offset_reset, group.id =
  // consumerConfig.group_id; the topic is topic.in. Throws kafka_error when the
  // client refuses an option or cannot be created.
  explicit tweetConsumer(params::collector config);

  // A consumer built from the given client options, for `topic`.
  tweetConsumer(const Configuration& configuration, std::string topic);

  tweetConsumer(const tweetConsumer&) = delete;
  tweetConsumer& operator=(const tweetConsumer&) = delete;

  // Releases the client without the close sequence: when close() was not
  // called (the path of an error), the group learns of the departure only
  // when this member's session expires. close() is the orderly way out.
  ~tweetConsumer() = default;

  // Subscribes to the list holding the single topic `topic`. Throws kafka_error.
  void subscribeTopic();

  // The next message, or an error delivered as a message (ERR__TIMED_OUT when
  // nothing arrived within `timeout`). Never null.
  MessagePtr poll(std::chrono::milliseconds timeout);

  // Commits the consumed offsets and leaves the group, so that another member
  // takes over the partitions at once. Throws kafka_error.
  void close();

  const std::string& topicName() const noexcept { return topic; }

 private:
  std::string topic;
  ConsumerPtr consumer;
};

}  // namespace virelle
