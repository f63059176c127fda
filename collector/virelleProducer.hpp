// The endpoints that publish the series and size texts of cascades.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "blocking_producer.hpp"
#include "collectorParams.hpp"
#include "transactional_producer.hpp"
#include "tweetCascade.hpp"

namespace virelle {

// The topic an output kind names: "out_properties" gives topic.out_properties,
// "out_series" gives topic.out_series, anything else the empty text.
std::string topic_of_kind(const params::collector& config, const std::string& kind);

// Where an endpoint's messages go: a producer of its own that delivers each
// message before the post returns, or the shared transactional producer, in
// whose open transaction the message is queued. A message refused for its size
// is written as one line to `log` and counted; the collector carries on.
class result_channel {
 public:
  result_channel(std::string topic, const Configuration& configuration);
  result_channel(std::string topic, transactional_producer& shared);

  // Throws kafka_error for any failure but a size refusal.
  void send(const std::string* key, const std::string& payload, const std::string& cid);

  const std::string& topicName() const noexcept { return topic; }
  std::uint64_t refusedCount() const noexcept { return refused; }

 private:
  std::string topic;
  std::unique_ptr<blocking_producer> own;
  transactional_producer* shared = nullptr;
  std::uint64_t refused = 0;
};

// Publishes series texts, one unkeyed message per post.
class serie_Producer {
 public:
  // bootstrap.servers = kafka.brokers; the topic named by `kind`.
  serie_Producer(const params::collector& config, const std::string& kind);
  serie_Producer(const std::string& topic, const Configuration& configuration);
  // Queues its messages in the transactions of `shared`.
  serie_Producer(const std::string& topic, transactional_producer& shared);

  // Sends cascade->toSeries(T_obs) with no key (and, with a producer of its
  // own, waits for its delivery). Throws kafka_error.
  void post(const std::shared_ptr<tweetCascade>& cascade, const double& T_obs);

  const std::string& topicName() const noexcept { return channel.topicName(); }
  std::uint64_t refusedCount() const noexcept { return channel.refusedCount(); }

 private:
  result_channel channel;
};

// Publishes size texts, one message per observation window.
class size_Producer {
 public:
  // bootstrap.servers = kafka.brokers; the topic named by `kind`.
  size_Producer(const params::collector& config, const std::string& kind);
  size_Producer(const std::string& topic, const Configuration& configuration);
  size_Producer(const std::string& topic, transactional_producer& shared);

  // For each window w in order: sends cascade->toSize() keyed by w in "%f"
  // form (and, with a producer of its own, waits for its delivery). No
  // window, no message. Throws kafka_error.
  void post(const std::shared_ptr<tweetCascade>& cascade, const std::vector<double>& windows);

  const std::string& topicName() const noexcept { return channel.topicName(); }
  std::uint64_t refusedCount() const noexcept { return channel.refusedCount(); }

 private:
  result_channel channel;
};

}  // namespace virelle
