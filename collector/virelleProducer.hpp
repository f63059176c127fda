// The endpoints that publish the series and size texts of cascades.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "blocking_producer.hpp"
#include "collectorParams.hpp"
#include "output_format.hpp"
#include "result_json.hpp"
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

  // True once the message is delivered (own producer) or queued in the open
  // transaction; false when it was refused for its size. Throws kafka_error
  // for any other failure.
  bool send(const std::string* key, const std::string& payload, const std::string& cid);

  const std::string& topicName() const noexcept { return topic; }
  std::uint64_t refusedCount() const noexcept { return refused; }

 private:
  std::string topic;
  std::unique_ptr<blocking_producer> own;
  transactional_producer* shared = nullptr;
  std::uint64_t refused = 0;
};

// Publishes series texts, one unkeyed message per post, in `format`.
class serie_Producer {
 public:
  // bootstrap.servers = kafka.brokers; the topic named by `kind`.
  serie_Producer(const params::collector& config, const std::string& kind,
                 result_format format = result_format::text);
  serie_Producer(const std::string& topic, const Configuration& configuration,
                 result_format format = result_format::text);
  // Queues its messages in the transactions of `shared`.
  serie_Producer(const std::string& topic, transactional_producer& shared, result_format format = result_format::text);

  // Sends cascade->toSeries(T_obs), or in the JSON format series_json(*cascade,
  // T_obs, origin), with no key (and, with a producer of its own, waits for
  // its delivery). Returns false when the message was refused for its size.
  // Throws kafka_error.
  bool post(const std::shared_ptr<tweetCascade>& cascade, const double& T_obs, const result_origin& origin);

  const std::string& topicName() const noexcept { return channel.topicName(); }
  std::uint64_t refusedCount() const noexcept { return channel.refusedCount(); }

 private:
  result_channel channel;
  result_format format;
};

// Publishes size texts, one message per observation window, in `format`.
class size_Producer {
 public:
  // bootstrap.servers = kafka.brokers; the topic named by `kind`.
  size_Producer(const params::collector& config, const std::string& kind, result_format format = result_format::text);
  size_Producer(const std::string& topic, const Configuration& configuration,
                result_format format = result_format::text);
  size_Producer(const std::string& topic, transactional_producer& shared, result_format format = result_format::text);

  // For each window w in order: sends cascade->toSize(), or in the JSON
  // format size_json(*cascade, source), keyed by w in "%f" form (and, with a
  // producer of its own, waits for its delivery). No window, no message.
  // Returns how many were sent, those refused for their size left out.
  // Throws kafka_error.
  std::size_t post(const std::shared_ptr<tweetCascade>& cascade, const std::vector<double>& windows,
                   std::uint32_t source);

  const std::string& topicName() const noexcept { return channel.topicName(); }
  std::uint64_t refusedCount() const noexcept { return channel.refusedCount(); }

 private:
  result_channel channel;
  result_format format;
};

}  // namespace virelle
