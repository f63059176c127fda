/*
 * Turns cascades into series and size messages and sends them through one of three producers: the
 * endpoint's own, a shared transactional one or a shared asynchronous one. The constructor used
 * settles the route for the endpoint's lifetime. Both post methods build the text and hand it to
 * result_channel::send, which picks the route and, except on the asynchronous one, does the
 * counting and reports refusals. The shared producers and the counts are held by plain pointer, so
 * they must outlive the endpoint.
 */
#include "virelleProducer.hpp"

#include <iostream>

#include "config/client_options.hpp"
#include "output/fixed_text.hpp"
#include "kafka/size_refusal.hpp"

namespace virelle {

namespace {

// Producers of their own: no transactions.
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
  // Opened by the member's name, since `topic_` has already been moved from.
  own->open_topic(topic);
}

result_channel::result_channel(std::string topic_, transactional_producer& shared, work_figures* counts_)
    : topic(std::move(topic_)), in_transactions(&shared), counts(counts_) {}

result_channel::result_channel(std::string topic_, async_result_producer& shared)
    : topic(std::move(topic_)), asynchronous(&shared) {
  asynchronous->open_topic(topic);
}

bool result_channel::send(const std::string* key, const std::string& payload, const std::string& cid,
                          result_kind kind, double window) {
  // The asynchronous producer counts and reports for itself, as reports come.
  if (asynchronous != nullptr) return asynchronous->send(topic, key, payload, cid, kind, window);
  // Without a producer of its own, the channel must have `in_transactions`, as the asynchronous
  // case has returned above. The partition is left unassigned for the client to choose.
  const bool sent = own ? own->send(topic, key, payload) == blocking_producer::outcome::delivered
                        : in_transactions->send(topic, RdKafka::Topic::PARTITION_UA, key, &payload);
  if (sent) {
    // `counts` is null with an own producer, and may be null with the transactional one. It should
    // be the pending figures, since a queued result can still be lost when the transaction aborts.
    if (counts != nullptr) count_published(*counts, kind, window);
    return true;
  }
  // The member, kept even when `counts` is null; the qualified name below is needed because this
  // member hides the free function.
  ++refused;
  if (counts != nullptr) ++virelle::refused(*counts, kind);
  write_size_refusal(std::cerr, topic, cid, payload.size());
  return false;
}

std::uint64_t result_channel::refusedCount() const {
  // The asynchronous producer is shared, so its refusals are looked up by topic; `refused` stays 0
  // on that route because send returns before reaching it.
  return asynchronous != nullptr ? asynchronous->refusedCount(topic) : refused;
}

serie_Producer::serie_Producer(const params::collector& config, const std::string& kind, result_format format_)
    : serie_Producer(topic_of_kind(config, kind), producer_options(config), format_) {}

serie_Producer::serie_Producer(const std::string& topic, const Configuration& configuration, result_format format_)
    : channel(topic, configuration), format(format_) {}

serie_Producer::serie_Producer(const std::string& topic, transactional_producer& shared, result_format format_,
                               work_figures* counts)
    : channel(topic, shared, counts), format(format_) {}

serie_Producer::serie_Producer(const std::string& topic, async_result_producer& shared, result_format format_)
    : channel(topic, shared), format(format_) {}

bool serie_Producer::post(const std::shared_ptr<tweetCascade>& cascade, const double& T_obs,
                          const result_origin& origin) {
  const result_kind kind = origin.final ? result_kind::final_series : result_kind::partial_series;
  if (format == result_format::json)
    return channel.send(nullptr, series_json(*cascade, T_obs, origin), cascade->cid, kind, T_obs);
  // The clients copy the payload: the text's storage serves the next series.
  cascade->writeSeries(text, T_obs);
  // `text` is overwritten by the next post, so a single endpoint must not post from two threads at
  // once.
  return channel.send(nullptr, text, cascade->cid, kind, T_obs);
}

size_Producer::size_Producer(const params::collector& config, const std::string& kind, result_format format_)
    : size_Producer(topic_of_kind(config, kind), producer_options(config), format_) {}

size_Producer::size_Producer(const std::string& topic, const Configuration& configuration, result_format format_)
    : channel(topic, configuration), format(format_) {}

size_Producer::size_Producer(const std::string& topic, transactional_producer& shared, result_format format_,
                             work_figures* counts)
    : channel(topic, shared, counts), format(format_) {}

size_Producer::size_Producer(const std::string& topic, async_result_producer& shared, result_format format_)
    : channel(topic, shared), format(format_) {}

std::size_t size_Producer::post(const std::shared_ptr<tweetCascade>& cascade, const std::vector<double>& windows,
                                std::uint32_t source) {
  if (windows.empty()) return 0;
  // The payload does not depend on the window, so it is built once and sent under each key.
  const std::string payload = format == result_format::json ? size_json(*cascade, source) : cascade->toSize();
  std::string key;
  std::size_t sent = 0;
  for (const double window : windows) {
    // append_fixed adds to what is there: without the clear, windows 300 and 600 would give the
    // second message the key "300.000000600.000000".
    key.clear();
    append_fixed(key, window);
    // No window is passed: count_published uses it for partial series only. A refusal does not end
    // the loop, so each window is still tried.
    if (channel.send(&key, payload, cascade->cid, result_kind::size_message)) ++sent;
  }
  return sent;
}

}  // namespace virelle
