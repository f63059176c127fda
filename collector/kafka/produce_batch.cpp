#include "kafka/produce_batch.hpp"

#include <charconv>

namespace virelle {

namespace {

// Far above what the client adds to a message's key and value when it checks
// their size against its limit (a few dozen bytes of record framing).
constexpr std::size_t framing_margin = 1024;

}  // namespace

void produce_batch::add(std::int32_t partition, const std::string* key, const std::string* value, void* opaque) {
  entry added{partition, bytes.size(), 0, 0, 0, key != nullptr, value != nullptr, opaque};
  if (key != nullptr) {
    added.key_size = key->size();
    bytes += *key;
  }
  added.value_at = bytes.size();
  if (value != nullptr) {
    added.value_size = value->size();
    bytes += *value;
  }
  entries.push_back(added);
}

void produce_batch::clear() noexcept {
  bytes.clear();
  entries.clear();
}

void produce_batch::produce(rd_kafka_topic_t& topic, const std::function<void()>& wait_for_room,
                            const refusal_handler& refused) {
  // The pointers are made now: `bytes` may have moved while it grew.
  messages.assign(entries.size(), rd_kafka_message_t{});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const entry& item = entries[i];
    rd_kafka_message_t& message = messages[i];
    message.partition = item.partition;
    if (item.has_key) {
      message.key = bytes.data() + item.key_at;
      message.key_len = item.key_size;
    }
    if (item.has_value) {
      message.payload = bytes.data() + item.value_at;
      message.len = item.value_size;
    }
    message._private = item.opaque;
  }
  // Forgotten however this ends: a handler may throw.
  struct forget {
    produce_batch& batch;
    ~forget() { batch.clear(); }
  } forget_after{*this};
  std::size_t first = 0;
  while (first < messages.size()) {
    // One call per run of messages bound for the same partition (or all left
    // to the partitioner). A run's partition is passed to the call rather than
    // set per message: this client adds a message's partition to the open
    // transaction only once the topic's partitions are known, along that path
    // alone.
    const std::int32_t partition = messages[first].partition;
    std::size_t end = first + 1;
    while (end < messages.size() && messages[end].partition == partition) ++end;
    rd_kafka_produce_batch(&topic, partition, RD_KAFKA_MSG_F_COPY, messages.data() + first,
                           static_cast<int>(end - first));
    // A full queue refuses the message it met and every one after it: those
    // are offered again, in order, once deliveries have made room.
    std::size_t next = end;
    for (std::size_t i = first; i < end; ++i) {
      const rd_kafka_resp_err_t error = messages[i].err;
      if (error == RD_KAFKA_RESP_ERR_NO_ERROR) continue;
      if (error == RD_KAFKA_RESP_ERR__QUEUE_FULL) {
        next = i;
        break;
      }
      refused(messages[i]._private, error, messages[i].len);
    }
    if (next < end) wait_for_room();
    first = next;
  }
}

topic_batches::lane& topic_batches::of(RdKafka::Producer& producer, const std::string& topic) {
  for (const auto& each : lanes)
    if (each->topic == topic) return *each;
  RdKafka::Topic& handle = handles.of(producer, topic);
  return *lanes.emplace_back(std::make_unique<lane>(lane{topic, &handle, {}}));
}

bool fits_batch(std::size_t key_and_value_bytes, std::size_t client_limit) noexcept {
  return client_limit > framing_margin && key_and_value_bytes <= client_limit - framing_margin;
}

std::size_t client_message_limit(RdKafka::Producer& producer) {
  char value[32];
  std::size_t size = sizeof value;
  if (rd_kafka_conf_get(rd_kafka_conf(producer.c_ptr()), "message.max.bytes", value, &size) != RD_KAFKA_CONF_OK)
    return 0;  // unknown: nothing is gathered
  std::size_t limit = 0;
  std::from_chars(value, value + size, limit);
  return limit;
}

}  // namespace virelle
