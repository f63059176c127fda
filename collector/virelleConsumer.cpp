#include "virelleConsumer.hpp"

#include <utility>

namespace virelle {

namespace {

Configuration consumer_options(const params::collector& config) {
  return {{"bootstrap.servers", config.kafka.brokers},
          {"auto.offset.reset", config.consumerConfig.offset_reset},
          {"group.id", config.consumerConfig.group_id}};
}

}  // namespace

tweetConsumer::tweetConsumer(params::collector config)
    : tweetConsumer(consumer_options(config), std::move(config.topic.in)) {}

tweetConsumer::tweetConsumer(const Configuration& configuration, std::string topic_)
    : topic(std::move(topic_)) {
  const ConfPtr conf = make_conf(configuration);
  std::string errstr;
  // The client copies the configuration; `conf` stays ours.
  consumer.reset(RdKafka::KafkaConsumer::create(conf.get(), errstr));
  check(consumer != nullptr, "creating the consumer", errstr);
}

void tweetConsumer::subscribeTopic() {
  check(consumer->subscribe({topic}), "subscribing to topic \"" + topic + "\"");
}

MessagePtr tweetConsumer::poll(std::chrono::milliseconds timeout) {
  return MessagePtr(consumer->consume(static_cast<int>(timeout.count())));
}

void tweetConsumer::close() {
  check(consumer->close(), "closing the consumer");
}

}  // namespace virelle
