#include "virelleConsumer.hpp"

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
  if (events != nullptr) events->setClientName(consumer->name());
}

void tweetConsumer::subscribeTopic() {
  check(consumer->subscribe({topic}), "subscribing to topic \"" + topic + "\"");
}

MessagePtr tweetConsumer::poll(std::chrono::milliseconds timeout) {
  return MessagePtr(consumer->consume(static_cast<int>(timeout.count())));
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

void tweetConsumer::close() {
  if (is_closed) return;
  is_closed = true;
  check(consumer->close(), "closing the consumer");
}

}  // namespace virelle
