#include "kafka/blocking_producer.hpp"

namespace virelle {

blocking_producer::blocking_producer(const Configuration& configuration, std::chrono::milliseconds flush_timeout_)
    : flush_timeout(flush_timeout_) {
  const ConfPtr conf = make_conf(configuration, &reports);
  std::string errstr;
  // The client copies the configuration; `conf` stays ours.
  producer.reset(RdKafka::Producer::create(conf.get(), errstr));
  check(producer != nullptr, "creating a producer", errstr);
}

void blocking_producer::delivery_reports::dr_cb(RdKafka::Message& message) {
  if (message.err() == RdKafka::ERR_NO_ERROR || failed) return;
  failed = true;
  error = message.err();
  error_text = message.errstr();
}

void blocking_producer::open_topic(const std::string& topic) {
  // The client refuses an empty name; posting to it reports that, as before.
  if (!topic.empty()) topics.of(*producer, topic);
}

blocking_producer::outcome blocking_producer::send(const std::string& topic, const std::string* key,
                                                   const std::string& payload) {
  RdKafka::Topic& handle = topics.of(*producer, topic);
  reports.clear();
  // RK_MSG_COPY: the client copies the payload, which it only reads; the
  // const_cast merely fits the signature of produce().
  const auto produced = producer->produce(
      &handle, RdKafka::Topic::PARTITION_UA, RdKafka::Producer::RK_MSG_COPY,
      const_cast<char*>(payload.data()), payload.size(), key != nullptr ? key->data() : nullptr,
      key != nullptr ? key->size() : 0, nullptr);
  if (is_size_refusal(produced)) return outcome::too_large;
  check(produced, "producing a message to topic \"" + topic + "\"");
  check(producer->flush(static_cast<int>(flush_timeout.count())),
        "flushing a message to topic \"" + topic + "\" (waited " + std::to_string(flush_timeout.count()) + " ms)");
  // The delivery report was served inside flush().
  if (reports.failed && is_size_refusal(reports.error)) return outcome::too_large;
  check(!reports.failed, "delivering a message to topic \"" + topic + "\"", reports.error_text);
  return outcome::delivered;
}

}  // namespace virelle
