#include "virelleProducer.hpp"

#include <iostream>

#include "client_options.hpp"
#include "fixed_text.hpp"

namespace virelle {

namespace {

// The producers of the at-least-once mode: no transactions.
Configuration producer_options(const params::collector& config) {
  return producer_configuration(config, processing_settings{});
}

}  // namespace

std::string topic_of_kind(const params::collector& config, const std::string& kind) {
  if (kind == "out_properties") return config.topic.out_properties;
  if (kind == "out_series") return config.topic.out_series;
  return {};
}

result_channel::result_channel(std::string topic_, const Configuration& configuration)
    : topic(std::move(topic_)), own(std::make_unique<blocking_producer>(configuration)) {
  own->open_topic(topic);
}

result_channel::result_channel(std::string topic_, transactional_producer& shared_)
    : topic(std::move(topic_)), shared(&shared_) {}

void result_channel::send(const std::string* key, const std::string& payload, const std::string& cid) {
  const bool sent = own ? own->send(topic, key, payload) == blocking_producer::outcome::delivered
                        : shared->send(topic, RdKafka::Topic::PARTITION_UA, key, &payload);
  if (sent) return;
  ++refused;
  std::cerr << "collector: result refused for its size: topic \"" << topic << "\", cascade " << cid << ", "
            << payload.size() << " bytes (raise the topic's max.message.bytes, and message.max.bytes in "
            << "[producerConfig])" << std::endl;
}

serie_Producer::serie_Producer(const params::collector& config, const std::string& kind)
    : serie_Producer(topic_of_kind(config, kind), producer_options(config)) {}

serie_Producer::serie_Producer(const std::string& topic, const Configuration& configuration)
    : channel(topic, configuration) {}

serie_Producer::serie_Producer(const std::string& topic, transactional_producer& shared) : channel(topic, shared) {}

void serie_Producer::post(const std::shared_ptr<tweetCascade>& cascade, const double& T_obs) {
  channel.send(nullptr, cascade->toSeries(T_obs), cascade->cid);
}

size_Producer::size_Producer(const params::collector& config, const std::string& kind)
    : size_Producer(topic_of_kind(config, kind), producer_options(config)) {}

size_Producer::size_Producer(const std::string& topic, const Configuration& configuration)
    : channel(topic, configuration) {}

size_Producer::size_Producer(const std::string& topic, transactional_producer& shared) : channel(topic, shared) {}

void size_Producer::post(const std::shared_ptr<tweetCascade>& cascade, const std::vector<double>& windows) {
  if (windows.empty()) return;
  const std::string payload = cascade->toSize();
  std::string key;
  for (const double window : windows) {
    key.clear();
    append_fixed(key, window);
    channel.send(&key, payload, cascade->cid);
  }
}

}  // namespace virelle
