#include "virelleConsumer.hpp"

#include <algorithm>
#include <utility>

#include "config/client_options.hpp"

namespace virelle {

tweetConsumer::tweetConsumer(params::collector config)
    : tweetConsumer(consumer_configuration(config, processing_settings{}), std::move(config.topic.in)) {}

tweetConsumer::tweetConsumer(const Configuration& configuration, std::string topic_, RdKafka::RebalanceCb* rebalance,
                             consumer_events* events)
    : topic(std::move(topic_)) {
  const ConfPtr conf = make_conf(configuration, nullptr, rebalance, events);
  std::string errstr;
  // The client copies the configuration; `conf` stays ours.
  consumer.reset(RdKafka::KafkaConsumer::create(conf.get(), errstr));
  check(consumer != nullptr, "creating the consumer", errstr);
  queue.reset(rd_kafka_queue_get_consumer(consumer->c_ptr()));
  check(queue != nullptr, "creating the consumer", "the client has no consumer queue (is group.id set?)");
  if (events != nullptr) events->setClientName(consumer->name());
}

void tweetConsumer::subscribeTopic() {
  check(consumer->subscribe({topic}), "subscribing to topic \"" + topic + "\"");
}

MessagePtr tweetConsumer::poll(std::chrono::milliseconds timeout) {
  return MessagePtr(consumer->consume(static_cast<int>(timeout.count())));
}

std::size_t tweetConsumer::pollBatch(std::chrono::milliseconds timeout, consumed_batch& batch) {
  return batch.fill(*queue, static_cast<int>(timeout.count()));
}

void tweetConsumer::commitSync(const std::vector<RdKafka::TopicPartition*>& offsets) {
  if (offsets.empty()) return;
  std::vector<RdKafka::TopicPartition*> copy = offsets;
  check(consumer->commitSync(copy), "committing the offsets of topic \"" + topic + "\"");
  for (const RdKafka::TopicPartition* partition : copy)
    check(partition->err(), "committing the offset of topic \"" + topic + "\" partition " +
                                std::to_string(partition->partition()));
}

void tweetConsumer::commitAsync(const std::vector<RdKafka::TopicPartition*>& offsets) {
  if (offsets.empty()) return;
  consumer->commitAsync(offsets);
}

void tweetConsumer::leave_group() {
  // A static member (group.instance.id) sends no leave request when it closes:
  // the group would keep its partitions from the others until its session
  // times out. Unsubscribing first does send one, once the partitions are
  // given up (through the rebalance callback, served here) and before the
  // client closes. Messages still fetched are dropped unapplied: nothing past
  // what was applied is committed, so the next owner reads them.
  if (consumer->unsubscribe() != RdKafka::ERR_NO_ERROR) return;  // close() tells why
  using clock = std::chrono::steady_clock;
  auto until = clock::now() + leave_wait;
  bool given_up = false;
  while (clock::now() < until) {
    const MessagePtr dropped(consumer->consume(20));
    std::vector<RdKafka::TopicPartition*> held;
    if (consumer->assignment(held) != RdKafka::ERR_NO_ERROR) return;
    const bool none = held.empty();
    RdKafka::TopicPartition::destroy(held);
    if (none && !given_up) {
      given_up = true;
      // The leave request goes out once the client has seen the partitions
      // given up.
      until = std::min(until, clock::now() + leave_grace);
    }
  }
}

void tweetConsumer::close() {
  if (is_closed) return;
  is_closed = true;
  leave_group();
  check(consumer->close(), "closing the consumer");
}

}  // namespace virelle
