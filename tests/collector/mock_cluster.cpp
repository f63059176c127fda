/*
 * Looks at partition 0 of a topic from outside the code under test: the messages it holds, where
 * it ends, and how far a group has committed. Reading takes the partition's start and end offsets
 * first and then consumes up to that fixed end, so it finishes without waiting for a quiet period.
 * No consumer here subscribes, so none joins a group or disturbs the members of one. Failed setup,
 * queries and reads are thrown as std::runtime_error, and the last two functions reduce records to
 * plain lists for comparison.
 */
#include "mock_cluster.hpp"

#include <stdexcept>

#include <librdkafka/rdkafkacpp.h>

#include "kafka/partition_offsets.hpp"

namespace virelle::testing {

std::vector<Record> read_topic(const std::string& bootstraps, const std::string& topic,
                               std::chrono::milliseconds deadline) {
  // Taken before the query, so the time the query needs also counts against the reading loop.
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  std::string errstr;
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  // The consumer needs a group.id even though it joins no group. Automatic commits are off so that
  // reading leaves no committed offset behind.
  if (conf->set("bootstrap.servers", bootstraps, errstr) != RdKafka::Conf::CONF_OK ||
      conf->set("group.id", "test-reader", errstr) != RdKafka::Conf::CONF_OK ||
      conf->set("enable.auto.commit", "false", errstr) != RdKafka::Conf::CONF_OK)
    throw std::runtime_error("configuring the reader: " + errstr);
  std::unique_ptr<RdKafka::KafkaConsumer> reader(RdKafka::KafkaConsumer::create(conf.get(), errstr));
  if (!reader) throw std::runtime_error("creating the reader: " + errstr);

  std::int64_t low = 0, high = 0;
  // The end is fixed here; messages produced later are not waited for.
  const auto queried = reader->query_watermark_offsets(topic, 0, &low, &high, static_cast<int>(deadline.count()));
  if (queried != RdKafka::ERR_NO_ERROR)
    throw std::runtime_error("reading the end of \"" + topic + "\": " + RdKafka::err2str(queried));

  std::vector<Record> records;
  // Equal offsets mean the partition holds nothing, and the result is an empty list.
  if (high > low) {
    // Assigned, not subscribed: no group join to wait for.
    std::unique_ptr<RdKafka::TopicPartition> start(RdKafka::TopicPartition::create(topic, 0, low));
    const auto assigned = reader->assign({start.get()});
    if (assigned != RdKafka::ERR_NO_ERROR)
      throw std::runtime_error("assigning \"" + topic + "\": " + RdKafka::err2str(assigned));
    std::int64_t next = low;
    // Progress follows offsets, not the number of records, so gaps do not matter: with offsets 0,
    // 1 and 4 and an end of 5, the loop stops after three records.
    while (next < high) {
      if (std::chrono::steady_clock::now() > give_up)
        throw std::runtime_error("reading \"" + topic + "\": only " + std::to_string(records.size()) +
                                 " messages of " + std::to_string(high - low) + " arrived in time");
      const std::unique_ptr<RdKafka::Message> message(reader->consume(100));
      // An empty poll of 100 ms is no error; the deadline above decides when to give up.
      if (message->err() == RdKafka::ERR__TIMED_OUT) continue;
      if (message->err() != RdKafka::ERR_NO_ERROR)
        throw std::runtime_error("reading \"" + topic + "\": " + message->errstr());
      Record record;
      // A message without a key leaves the optional empty, which differs from a key of no
      // characters.
      if (message->key() != nullptr) record.key = *message->key();
      record.payload.assign(static_cast<const char*>(message->payload()), message->len());
      record.partition = message->partition();
      record.offset = message->offset();
      records.push_back(std::move(record));
      next = message->offset() + 1;
    }
  }
  reader->close();
  return records;
}

namespace {

// A consumer of group `group` that never subscribes, so never joins it.
std::unique_ptr<RdKafka::KafkaConsumer> bystander(const std::string& bootstraps, const std::string& group) {
  std::string errstr;
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  if (conf->set("bootstrap.servers", bootstraps, errstr) != RdKafka::Conf::CONF_OK ||
      conf->set("group.id", group, errstr) != RdKafka::Conf::CONF_OK)
    throw std::runtime_error("configuring a consumer of group \"" + group + "\": " + errstr);
  std::unique_ptr<RdKafka::KafkaConsumer> consumer(RdKafka::KafkaConsumer::create(conf.get(), errstr));
  if (!consumer) throw std::runtime_error("creating a consumer of group \"" + group + "\": " + errstr);
  return consumer;
}

}  // namespace

std::int64_t end_offset(const std::string& bootstraps, const std::string& topic) {
  // This group name only meets the consumer's configuration; nothing is committed under it.
  const auto consumer = bystander(bootstraps, "end-offset-reader");
  std::int64_t low = 0, high = 0;
  const auto queried = consumer->query_watermark_offsets(topic, 0, &low, &high, 10'000);
  // Closed before the result is checked, so a failed query closes the consumer too.
  consumer->close();
  if (queried != RdKafka::ERR_NO_ERROR)
    throw std::runtime_error("reading the end of \"" + topic + "\": " + RdKafka::err2str(queried));
  return high;
}

std::int64_t committed_offset(const std::string& bootstraps, const std::string& group, const std::string& topic) {
  const auto consumer = bystander(bootstraps, group);
  // The list carries the question and the answer: committed() fills in the offset of the entry.
  // The invalid offset it starts with is negative, as is the result when the group has committed
  // nothing.
  partition_list partitions;
  partitions.add(topic, 0, RdKafka::Topic::OFFSET_INVALID);
  const auto asked = consumer->committed(partitions.items(), 10'000);
  const std::int64_t offset = partitions.items().front()->offset();
  // The request as a whole and the single partition can fail separately, so both errors are kept;
  // the request's own error comes first in the message.
  const auto error = partitions.items().front()->err();
  consumer->close();
  if (asked != RdKafka::ERR_NO_ERROR || error != RdKafka::ERR_NO_ERROR)
    throw std::runtime_error("reading what group \"" + group + "\" committed on \"" + topic + "\": " +
                             RdKafka::err2str(asked != RdKafka::ERR_NO_ERROR ? asked : error));
  return offset;
}

// Keeps the order of the records, so comparing with an expected list also checks the order of
// arrival.
Texts payloads(const std::vector<Record>& records) {
  Texts out;
  for (const auto& record : records) out.push_back(record.payload);
  return out;
}

Keys keys(const std::vector<Record>& records) {
  Keys out;
  for (const auto& record : records) out.push_back(record.key);
  return out;
}

}  // namespace virelle::testing
