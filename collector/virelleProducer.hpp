// The endpoints that publish the series and size texts of cascades.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "blocking_producer.hpp"
#include "collectorParams.hpp"
#include "tweetCascade.hpp"

namespace virelle {

// The topic an output kind names: "out_properties" gives topic.out_properties,
// "out_series" gives topic.out_series, anything else the empty text.
std::string topic_of_kind(const params::collector& config, const std::string& kind);

// Publishes series texts, one unkeyed message per post.
class serie_Producer {
 public:
  // bootstrap.servers = kafka.brokers; the topic named by `kind`.
  serie_Producer(const params::collector& config, const std::string& kind);
  serie_Producer(const std::string& topic, const Configuration& configuration);

  // Sends cascade->toSeries(T_obs) with no key and waits for its delivery.
  // Throws kafka_error.
  void post(const std::shared_ptr<tweetCascade>& cascade, const double& T_obs);

  const std::string& topicName() const noexcept { return topic; }

 private:
  std::string topic;
  blocking_producer producer;
};

// Publishes size texts, one message per observation window.
class size_Producer {
 public:
  // bootstrap.servers = kafka.brokers; the topic named by `kind`.
  size_Producer(const params::collector& config, const std::string& kind);
  size_Producer(const std::string& topic, const Configuration& configuration);

  // For each window w in order: sends cascade->toSize() keyed by w in "%f"
  // form and waits for its delivery. No window, no message. Throws kafka_error.
  void post(const std::shared_ptr<tweetCascade>& cascade, const std::vector<double>& windows);

  const std::string& topicName() const noexcept { return topic; }

 private:
  std::string topic;
  blocking_producer producer;
};

}  // namespace virelle
