// Owning handles of librdkafka objects, the list of client options our
// endpoints are built from, and the one function that turns a client error
// into an exception.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <map>

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafkacpp.h>

namespace virelle {

// One owner per librdkafka object: the C++ API objects release their handle in
// their destructors, so std::unique_ptr is the whole ownership story.
using ConfPtr = std::unique_ptr<RdKafka::Conf>;
using ConsumerPtr = std::unique_ptr<RdKafka::KafkaConsumer>;
using ProducerPtr = std::unique_ptr<RdKafka::Producer>;
using MessagePtr = std::unique_ptr<RdKafka::Message>;
using TopicPtr = std::unique_ptr<RdKafka::Topic>;

// The C objects of the administrative calls, which the C++ API lacks.
struct c_object_deleter {
  void operator()(rd_kafka_queue_t* queue) const noexcept { rd_kafka_queue_destroy(queue); }
  void operator()(rd_kafka_event_t* event) const noexcept { rd_kafka_event_destroy(event); }
  void operator()(rd_kafka_AdminOptions_t* options) const noexcept { rd_kafka_AdminOptions_destroy(options); }
  void operator()(rd_kafka_NewTopic_t* topic) const noexcept { rd_kafka_NewTopic_destroy(topic); }
  void operator()(rd_kafka_ConfigResource_t* resource) const noexcept { rd_kafka_ConfigResource_destroy(resource); }
  void operator()(rd_kafka_message_t* message) const noexcept { rd_kafka_message_destroy(message); }
};
template <class T>
using CPtr = std::unique_ptr<T, c_object_deleter>;

// A producer's topic handles, made on first use and kept: the client asks
// for a topic's metadata when its handle is made.
class topic_handles {
 public:
  // Throws kafka_error("producing a message to topic ...") when the client
  // refuses the topic.
  RdKafka::Topic& of(RdKafka::Producer& producer, const std::string& topic);

 private:
  std::map<std::string, TopicPtr, std::less<>> handles;
};

// Client options (name, value), applied in order.
using Configuration = std::vector<std::pair<std::string, std::string>>;

// A failure reported by the Kafka client; the message names our operation and
// carries the client's own text.
class kafka_error : public std::runtime_error {
 public:
  kafka_error(std::string_view operation, std::string_view client_text);
};

// Throws kafka_error("<operation>: <client text for code>") unless `code` is
// RdKafka::ERR_NO_ERROR.
void check(RdKafka::ErrorCode code, std::string_view operation);

// Throws kafka_error("<operation>: <client_text>") unless `ok`; for the client
// calls that report failure as a text rather than an error code.
void check(bool ok, std::string_view operation, std::string_view client_text);

// True for the errors by which the client or the broker refuses a message for
// its size.
bool is_size_refusal(RdKafka::ErrorCode code) noexcept;

// True for client options whose value is never shown: those the Kafka client
// treats as sensitive (sasl.username, sasl.password, sasl.oauthbearer.config,
// ssl.key.pem, ...) and any whose name holds "pass", "secret", "token", "key"
// or "jaas", letter case ignored.
bool is_secret_option(std::string_view name);

// `value`, or "***" for a secret option.
std::string shown_value(std::string_view name, const std::string& value);

// What the client said when it refused option `name` set to `value`, with
// `value` written as "***" wherever it stands as a word of its own (the name
// of the option left as it is) and without a trailing line end: an error
// never echoes the value of a client option, secret or not.
std::string refusal_without_value(std::string_view client_text, std::string_view name, std::string_view value);

// A global client configuration holding every option of `options`, plus the
// callbacks that are given (each must outlive every client built from the
// configuration); without `events`, the client's log lines go to standard
// error through write_client_log_line. Throws kafka_error naming the option the client refuses,
// never its value.
ConfPtr make_conf(const Configuration& options, RdKafka::DeliveryReportCb* delivery_reports = nullptr,
                  RdKafka::RebalanceCb* rebalance = nullptr, RdKafka::EventCb* events = nullptr);

}  // namespace virelle
