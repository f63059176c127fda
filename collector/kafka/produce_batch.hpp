// Messages for one topic gathered on our side and handed to the client
// together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kafka/kafka_client.hpp"

namespace virelle {

// One call of the client per batch rather than per message: the client then
// reads the clock, takes the topic's lock and checks its own state once for
// the whole batch. The bytes are copied in, so the caller's buffers may be
// reused at once; the client copies them again as it takes them.
class produce_batch {
 public:
  // What the client answered for one message it did not take: its opaque
  // value, the error and the message's value size.
  using refusal_handler = std::function<void(void* opaque, rd_kafka_resp_err_t error, std::size_t value_size)>;

  // Queues a message: `partition` RD_KAFKA_PARTITION_UA leaves it to the
  // partitioner; a null `key` is no key, a null `value` a tombstone.
  void add(std::int32_t partition, const std::string* key, const std::string* value, void* opaque);

  // Hands the messages to the client for `topic`, in order, and forgets them.
  // While the client's queue is full, calls `wait_for_room` and offers the
  // rest again; every other refusal goes to `refused`, message by message.
  void produce(rd_kafka_topic_t& topic, const std::function<void()>& wait_for_room, const refusal_handler& refused);

  // Forgets the messages without producing them.
  void clear() noexcept;

  std::size_t size() const noexcept { return entries.size(); }
  bool empty() const noexcept { return entries.empty(); }

 private:
  struct entry {
    std::int32_t partition;
    std::size_t key_at, key_size;
    std::size_t value_at, value_size;
    bool has_key, has_value;
    void* opaque;
  };
  std::string bytes;  // keys and values, back to back
  std::vector<entry> entries;
  std::vector<rd_kafka_message_t> messages;  // reused by every produce()
};

// A producer's batches, one per topic it writes to (a handful), each with the
// client's handle of its topic.
class topic_batches {
 public:
  // Messages gathered for a topic go to the client once there are this many.
  static constexpr std::size_t batch_size = 256;

  struct lane {
    std::string topic;
    RdKafka::Topic* handle;  // one of `handles`
    produce_batch pending;
  };

  // The lane of `topic`, made on first use. Throws kafka_error when the
  // client refuses the topic.
  lane& of(RdKafka::Producer& producer, const std::string& topic);

  template <typename Visit>
  void forEach(Visit&& visit) {
    for (const auto& each : lanes) visit(*each);
  }

 private:
  topic_handles handles;
  std::vector<std::unique_ptr<lane>> lanes;  // by pointer: records keep the address of a lane's topic
};

// Whether a message of this many key and value bytes may be gathered in a
// batch: far enough below the client's size limit (message.max.bytes) that
// the client cannot refuse it for its size. A larger one is produced alone, so
// that a refusal is known at once.
bool fits_batch(std::size_t key_and_value_bytes, std::size_t client_limit) noexcept;

// The client's message.max.bytes.
std::size_t client_message_limit(RdKafka::Producer& producer);

}  // namespace virelle
