#include "virelleProducer.hpp"

#include "fixed_text.hpp"

namespace virelle {

namespace {

Configuration producer_options(const params::collector& config) {
  return {{"bootstrap.servers", config.kafka.brokers}};
}

}  // namespace

std::string topic_of_kind(const params::collector& config, const std::string& kind) {
  if (kind == "out_properties") return config.topic.out_properties;
  if (kind == "out_series") return config.topic.out_series;
  return {};
}

serie_Producer::serie_Producer(const params::collector& config, const std::string& kind)
    : serie_Producer(topic_of_kind(config, kind), producer_options(config)) {}

serie_Producer::serie_Producer(const std::string& topic_, const Configuration& configuration)
    : topic(topic_), producer(configuration) {
  producer.open_topic(topic);
}

void serie_Producer::post(const std::shared_ptr<tweetCascade>& cascade, const double& T_obs) {
  producer.send(topic, nullptr, cascade->toSeries(T_obs));
}

size_Producer::size_Producer(const params::collector& config, const std::string& kind)
    : size_Producer(topic_of_kind(config, kind), producer_options(config)) {}

size_Producer::size_Producer(const std::string& topic_, const Configuration& configuration)
    : topic(topic_), producer(configuration) {
  producer.open_topic(topic);
}

void size_Producer::post(const std::shared_ptr<tweetCascade>& cascade, const std::vector<double>& windows) {
  if (windows.empty()) return;
  const std::string payload = cascade->toSize();
  std::string key;
  for (const double window : windows) {
    key.clear();
    append_fixed(key, window);
    producer.send(topic, &key, payload);
  }
}

}  // namespace virelle
