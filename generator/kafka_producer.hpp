#pragma once
// The generator's side of the Kafka client: a configuration made of named options, a message builder and a
// producer that owns its librdkafka handle. The producer never drops a message silently: a full local queue is
// waited out, and a message that the client finally fails to deliver ends the caller with an exception.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafkacpp.h>

namespace virelle::kafka {

// Turns a client error code into an exception: throws std::runtime_error "<operation> failed: <client text>"
// unless `code` is RdKafka::ERR_NO_ERROR. Every client call whose result can fail goes through it.
void check(RdKafka::ErrorCode code, std::string_view operation);

// One client option, its value kept as the text the client expects ("true"/"false" for booleans).
struct ConfigurationOption {
  ConfigurationOption(std::string name, std::string value);
  ConfigurationOption(std::string name, const char* value);
  ConfigurationOption(std::string name, bool value);

  std::string name;
  std::string value;
};

// The options handed to a producer at construction; the client checks names and values there.
class Configuration {
 public:
  Configuration(std::initializer_list<ConfigurationOption> options);

  const std::vector<ConfigurationOption>& options() const noexcept { return options_; }

  // The value of the option `name` as last given, or an empty text.
  std::string value(std::string_view name) const;

 private:
  std::vector<ConfigurationOption> options_;
};

// A message under construction: topic, key and payload. The producer copies what it sends, so a builder can be
// reused for the next message as soon as produce() has returned.
class MessageBuilder {
 public:
  explicit MessageBuilder(std::string topic);

  // Both copy the text into storage the builder keeps, so a builder reused for every message allocates only when
  // a text outgrows the longest one so far.
  MessageBuilder& key(std::string_view key);
  MessageBuilder& payload(std::string_view payload);

  const std::string& topic() const noexcept { return topic_; }
  const std::string& key() const noexcept { return key_; }
  const std::string& payload() const noexcept { return payload_; }

 private:
  std::string topic_;
  std::string key_;
  std::string payload_;
};

// Messages to one topic under one key, written one after another into storage the batch keeps, until a producer
// queues them all in one call into the client (Producer::produce(MessageBatch&)): the client then reads its clocks
// and locks the topic once per batch instead of once per message.
class MessageBatch {
 public:
  MessageBatch(std::string topic, std::string key);

  // The partition every message of the batch goes to. PARTITION_UA (the default) leaves the choice to the
  // producer's partitioner, message by message; a partition set here skips it, which saves the client a clock
  // reading, a partition lookup and a callback per message.
  void set_partition(std::int32_t partition) noexcept { partition_ = partition; }
  std::int32_t partition() const noexcept { return partition_; }

  // The storage the next message's payload is appended to; end_message() closes it.
  std::string& payload_text() noexcept { return text_; }
  // What was appended since the last call (or since the batch was emptied) is the next message's payload.
  void end_message();

  std::size_t size() const noexcept { return ends_.size(); }
  bool empty() const noexcept { return ends_.empty(); }
  // Removes every message (the storage is kept for the next ones, and so is the partition).
  void clear() noexcept;

  const std::string& topic() const noexcept { return topic_; }
  const std::string& key() const noexcept { return key_; }
  // Message i's payload (i < size()).
  std::string_view payload(std::size_t i) const noexcept;

 private:
  std::string topic_;
  std::string key_;
  std::int32_t partition_ = RdKafka::Topic::PARTITION_UA;
  std::string text_;               // the payloads one after another
  std::vector<std::size_t> ends_;  // where each payload ends in text_
};

// What a producer reports to, or asks of, its owner. Each object must outlive the producer; null means none.
struct ProducerHooks {
  // The client's log lines and errors; without it the client writes its own log to standard error.
  RdKafka::EventCb* client_events = nullptr;
  // Chooses the partition of every message; without it the client's default partitioner hashes the key.
  RdKafka::PartitionerCb* partitioner = nullptr;
  // Increased by the number of messages the broker acknowledged, of messages queued by produce(), and of failed
  // delivery reports (a message dropped on purpose by deliver_within() is not a failure). Read by other threads,
  // and shared by the producers of several threads, so the producer adds to the first two in steps rather than
  // per message (an atomic add on a line that other cores write too cost more than the rest of a message's
  // handling): the acknowledgements that a call serving the client's reports (poll(), flush(), deliver_within(),
  // or produce() waiting for room) saw, when it returns; the messages queued since the last step, at the same
  // moments, every few hundred messages, on publish_counts() and at destruction. Each step adds the queued
  // messages before the acknowledgements, so the queued total is never below the acknowledged one. Failures are
  // rare and counted as they are reported.
  std::atomic<std::uint64_t>* delivered_total = nullptr;
  std::atomic<std::uint64_t>* produced_total = nullptr;
  std::atomic<std::uint64_t>* failed_total = nullptr;
};

// Owns one librdkafka producer handle, used by one thread.
//
// Delivery: librdkafka retries transient broker errors itself until the message times out
// ("message.timeout.ms"), so a failed delivery report is final. The first such report is remembered and thrown by
// the next produce(), poll() or flush() as std::runtime_error naming the topic, the brokers and the client's error
// text. The destructor neither flushes nor throws: call flush() or deliver_within() before letting a producer go;
// messages still queued at destruction are dropped.
class Producer {
 public:
  // Throws std::runtime_error naming the option when the client rejects an option or cannot create the handle.
  explicit Producer(const Configuration& configuration, ProducerHooks hooks = {});
  ~Producer();

  // The delivery report callback is registered by address: a producer stays where it was built.
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  // Queues one message on the builder's topic, on the partition the hooks' partitioner chooses. When the local
  // queue is full, serves the client's events (which frees room as deliveries complete) and offers the same message
  // again until it is accepted, or until `stop` is requested: then returns false without queueing the message.
  // Any other client error is thrown through check(). Delivery reports are served every few hundred messages, so
  // a failed delivery ends a long run of produce() calls soon after it is reported.
  bool produce(const MessageBuilder& message, const std::stop_token& stop = {});

  // Queues the batch's messages in their order, as produce() queues one, on the batch's partition when it has one
  // (see MessageBatch::set_partition), and empties the batch. Returns false when
  // `stop` was requested while the local queue was full: the messages not queued by then are dropped with the
  // batch (those queued stay queued and counted). The client's refusal of a message for another reason is thrown
  // (the messages before it are queued, and possibly some after it).
  bool produce(MessageBatch& batch, const std::stop_token& stop = {});

  // Serves the client's events (delivery reports) for up to `timeout`.
  void poll(std::chrono::milliseconds timeout);

  // Adds to the hooks' totals what they do not count yet (see ProducerHooks). Cheap when there is nothing to add:
  // a caller about to sleep calls it so that the totals are up to date meanwhile.
  void publish_counts() noexcept;

  // Returns once every queued message has been delivered; throws if any could not be.
  void flush();
  // The same, unless `stop` is requested first: then returns false, with messages still queued.
  bool flush(const std::stop_token& stop);

  // Waits up to `limit` for the queued messages to be delivered, then drops those still queued. Returns how many
  // were dropped. The wait ends early once a delivery has failed (see delivery_failure()), or once `*give_up` is
  // set (another producer's delivery failed): the run ends in failure anyway, and a broker that refused one message
  // is unlikely to take the ones queued behind it before their own time runs out. Never throws for a failed delivery
  // (the caller is stopping anyway).
  std::uint64_t deliver_within(std::chrono::milliseconds limit, const std::atomic<bool>* give_up = nullptr) noexcept;

  // The first failed delivery's message, or an empty text.
  const std::string& delivery_failure() const noexcept;

  // Messages the broker has acknowledged so far (as seen by served delivery reports).
  std::uint64_t delivered() const noexcept;

 private:
  class DeliveryReport;

  void throw_if_delivery_failed() const;
  // How many more messages the client's queue takes at the least (queue.buffering.max.messages minus what it
  // holds); 0 when it is full.
  std::size_t queue_room() const;
  [[noreturn]] void throw_produce_error(RdKafka::ErrorCode code, const std::string& topic_name) const;
  RdKafka::Topic& topic(const std::string& name);
  // The client's poll() and flush(), followed by the publication of what their delivery reports counted.
  void serve_reports(std::chrono::milliseconds timeout);
  RdKafka::ErrorCode serve_reports_until_flushed(std::chrono::milliseconds timeout);

  ProducerHooks hooks_;
  // Declared before the handle: the handle refers to the report callback and is destroyed first.
  std::unique_ptr<DeliveryReport> reports_;
  std::unique_ptr<RdKafka::Producer> handle_;
  // The client's handle of each topic produced to, made at its first message: producing through a handle spares
  // the client a lookup of the topic by name (under its global lock) for every message. Released before handle_.
  std::map<std::string, std::unique_ptr<RdKafka::Topic>, std::less<>> topics_;
  // The topic produced to last, so that a run of messages to one topic finds its handle without a lookup.
  const std::string* last_topic_name_ = nullptr;
  RdKafka::Topic* last_topic_ = nullptr;
  unsigned produced_since_poll_ = 0;
  std::uint64_t produced_unpublished_ = 0;
  std::size_t queue_limit_ = 0;  // the client's queue.buffering.max.messages
  std::vector<rd_kafka_message_t> batch_messages_;  // reused by produce(MessageBatch&)
};

}  // namespace virelle::kafka
