// The endpoints that publish the series and size texts of cascades.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "kafka/async_result_producer.hpp"
#include "kafka/blocking_producer.hpp"
#include "collectorParams.hpp"
#include "config/output_format.hpp"
#include "output/result_json.hpp"
#include "kafka/transactional_producer.hpp"
#include "tweetCascade.hpp"
#include "status/work_counts.hpp"

namespace virelle {

// The topic an output kind names: "out_properties" gives topic.out_properties,
// "out_series" gives topic.out_series, anything else the empty text.
std::string topic_of_kind(const params::collector& config, const std::string& kind);

// Where an endpoint's messages go: a producer of its own that delivers each
// message before the post returns, the shared transactional producer, in
// whose open transaction the message is queued, or the shared producer of the
// at-least-once mode, which counts each result once it is delivered. A message
// refused for its size is written as one line to standard error and counted;
// the collector carries on.
class result_channel {
 public:
  // Results count nowhere.
  result_channel(std::string topic, const Configuration& configuration);
  // Results count in `counts` (when given) once queued in the transaction.
  result_channel(std::string topic, transactional_producer& shared, work_figures* counts);
  result_channel(std::string topic, async_result_producer& shared);

  // False when the message was refused for its size; true once it is
  // delivered (own producer), queued in the open transaction, or on its way
  // (the at-least-once producer, whose reports tell the rest). `kind` is the
  // figure the result counts in, `window` the window of a partial series
  // (count_published). Throws kafka_error for any other failure.
  bool send(const std::string* key, const std::string& payload, const std::string& cid, result_kind kind,
            double window = 0);

  const std::string& topicName() const noexcept { return topic; }
  std::uint64_t refusedCount() const;

 private:
  std::string topic;
  // Exactly one of the three is set.
  std::unique_ptr<blocking_producer> own;
  transactional_producer* in_transactions = nullptr;
  async_result_producer* asynchronous = nullptr;
  work_figures* counts = nullptr;  // with in_transactions: where queued results count
  std::uint64_t refused = 0;       // with own or in_transactions; the asynchronous producer counts its own
};

// Publishes series texts, one unkeyed message per post, in `format`.
class serie_Producer {
 public:
  // bootstrap.servers = kafka.brokers; the topic named by `kind`.
  serie_Producer(const params::collector& config, const std::string& kind,
                 result_format format = result_format::text);
  serie_Producer(const std::string& topic, const Configuration& configuration,
                 result_format format = result_format::text);
  // Queues its messages in the transactions of `shared`; they count in
  // `counts` (partial_series or final_series) when it is given.
  serie_Producer(const std::string& topic, transactional_producer& shared, result_format format = result_format::text,
                 work_figures* counts = nullptr);
  // Hands its messages to `shared`, whose delivery reports count them.
  serie_Producer(const std::string& topic, async_result_producer& shared, result_format format = result_format::text);

  // Sends cascade->toSeries(T_obs), or in the JSON format series_json(*cascade,
  // T_obs, origin), with no key (and, with a producer of its own, waits for
  // its delivery); a partial or a final series as origin.final says. Returns
  // false when the message was refused for its size. Throws kafka_error.
  bool post(const std::shared_ptr<tweetCascade>& cascade, const double& T_obs, const result_origin& origin);

  const std::string& topicName() const noexcept { return channel.topicName(); }
  std::uint64_t refusedCount() const noexcept { return channel.refusedCount(); }

 private:
  result_channel channel;
  result_format format;
  std::string text;  // the last series sent in the text format
};

// Publishes size texts, one message per observation window, in `format`.
class size_Producer {
 public:
  // bootstrap.servers = kafka.brokers; the topic named by `kind`.
  size_Producer(const params::collector& config, const std::string& kind, result_format format = result_format::text);
  size_Producer(const std::string& topic, const Configuration& configuration,
                result_format format = result_format::text);
  size_Producer(const std::string& topic, transactional_producer& shared, result_format format = result_format::text,
                work_figures* counts = nullptr);
  size_Producer(const std::string& topic, async_result_producer& shared, result_format format = result_format::text);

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
