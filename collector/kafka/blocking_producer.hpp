// A Kafka producer whose every send waits until the message is delivered.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "kafka/kafka_client.hpp"

namespace virelle {

class blocking_producer {
 public:
  // How long a send waits for delivery before it reports a timeout, unless
  // told otherwise.
  static constexpr std::chrono::milliseconds default_flush_timeout{30'000};

  // Throws kafka_error when the client refuses an option or cannot be created.
  explicit blocking_producer(const Configuration& configuration,
                             std::chrono::milliseconds flush_timeout = default_flush_timeout);

  blocking_producer(const blocking_producer&) = delete;
  blocking_producer& operator=(const blocking_producer&) = delete;

  // Makes the client's handle of `topic` now. The client then asks for the
  // topic's metadata while it connects, so the first send finds the partition
  // leader known; a topic first named by a send waits for the client's next
  // periodic topic scan (up to a second) before its metadata is requested.
  // Throws kafka_error when the client refuses the topic.
  void open_topic(const std::string& topic);

  enum class outcome { delivered, too_large };

  // Produces `payload` to `topic`, keyed by `*key` or with no key at all when
  // `key` is null, the partition left to the client's partitioner; then
  // flushes. Returns once the broker has acknowledged the message, or with
  // too_large when the client or the broker refused it for its size. Throws
  // kafka_error when the client refuses the message otherwise, when it is
  // still undelivered after flush_timeout, or when its delivery failed.
  outcome send(const std::string& topic, const std::string* key, const std::string& payload);

 private:
  // Keeps the outcome of the deliveries reported during one send.
  class delivery_reports : public RdKafka::DeliveryReportCb {
   public:
    void dr_cb(RdKafka::Message& message) override;
    void clear() noexcept { failed = false; }
    bool failed = false;
    RdKafka::ErrorCode error = RdKafka::ERR_NO_ERROR;  // the first failure since clear()
    std::string error_text;  // the client's text for the first failure since clear()
  };


  std::chrono::milliseconds flush_timeout;
  delivery_reports reports;  // registered in the client's configuration: must outlive `producer`
  ProducerPtr producer;
  topic_handles topics;  // declared after `producer`: released before the client
};

}  // namespace virelle
