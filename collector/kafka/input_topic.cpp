/*
 * Asks the brokers for one topic's metadata, sorts the answer into three outcomes, and words the
 * error for a topic that is missing.
 */
#include "kafka/input_topic.hpp"

#include <memory>

namespace virelle {

topic_presence input_topic_presence(RdKafka::Handle& client, const std::string& topic,
                                    std::chrono::milliseconds timeout) {
  std::string errstr;
  const TopicPtr handle(RdKafka::Topic::create(&client, topic, nullptr, errstr));
  check(handle != nullptr, "asking for input topic \"" + topic + "\"", errstr);
  RdKafka::Metadata* raw = nullptr;
  // False together with a handle limits the request to that topic. The client allocates the
  // answer, so the raw pointer gets an owner before any return.
  const auto code = client.metadata(false, handle.get(), &raw, static_cast<int>(timeout.count()));
  const std::unique_ptr<RdKafka::Metadata> metadata(raw);
  // A failed request says nothing about the topic, so it must not count as missing.
  if (code != RdKafka::ERR_NO_ERROR || !metadata) return topic_presence::unknown;
  // A topic absent from the answer also falls through to exists.
  for (const RdKafka::TopicMetadata* info : *metadata->topics())
    if (info->topic() == topic && info->err() == RdKafka::ERR_UNKNOWN_TOPIC_OR_PART) return topic_presence::missing;
  return topic_presence::exists;
}

std::string missing_input_topic(const std::string& topic, const std::string& brokers) {
  return "input topic \"" + topic + "\" does not exist on brokers " + brokers +
         ": create it before starting the collector, with one partition per generator worker, e.g. "
         "VIRELLE_KAFKA_BOOTSTRAP=" + brokers + " scripts/kafka create-topic " + topic +
         " 4, or kafka-topics.sh --bootstrap-server " + brokers + " --create --topic " + topic + " --partitions 4";
}

}  // namespace virelle
