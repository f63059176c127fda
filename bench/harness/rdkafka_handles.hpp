// One owner per librdkafka C object used by the harness.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <librdkafka/rdkafka.h>

namespace bench {

// Frees librdkafka C objects through std::unique_ptr: the pointer's type selects the overload, so
// one stateless deleter serves each handle type listed here, and a type without an overload fails
// to compile. check turns a returned error code into an exception, and owners on the stack then
// release their objects as it unwinds.
struct KafkaDeleter {
    void operator()(rd_kafka_t* handle) const noexcept { rd_kafka_destroy(handle); }
    void operator()(rd_kafka_conf_t* conf) const noexcept { rd_kafka_conf_destroy(conf); }
    void operator()(rd_kafka_topic_t* topic) const noexcept { rd_kafka_topic_destroy(topic); }
    void operator()(rd_kafka_queue_t* queue) const noexcept { rd_kafka_queue_destroy(queue); }
    void operator()(rd_kafka_event_t* event) const noexcept { rd_kafka_event_destroy(event); }
    void operator()(rd_kafka_NewTopic_t* topic) const noexcept { rd_kafka_NewTopic_destroy(topic); }
    void operator()(rd_kafka_DeleteTopic_t* topic) const noexcept { rd_kafka_DeleteTopic_destroy(topic); }
    void operator()(rd_kafka_AdminOptions_t* options) const noexcept { rd_kafka_AdminOptions_destroy(options); }
    void operator()(rd_kafka_message_t* message) const noexcept { rd_kafka_message_destroy(message); }
    void operator()(rd_kafka_topic_partition_list_t* list) const noexcept { rd_kafka_topic_partition_list_destroy(list); }
    // Takes a pointer to const because the library hands out metadata as const.
    void operator()(const rd_kafka_metadata_t* metadata) const noexcept { rd_kafka_metadata_destroy(metadata); }
};

// unique_ptr skips the deleter for a null pointer, so a poll that returned nothing can be wrapped
// without a test.
template <class T>
using KafkaPtr = std::unique_ptr<T, KafkaDeleter>;

// Throws std::runtime_error "<operation>: <client text>" unless `code` is RD_KAFKA_RESP_ERR_NO_ERROR.
inline void check(rd_kafka_resp_err_t code, std::string_view operation) {
    if (code != RD_KAFKA_RESP_ERR_NO_ERROR)
        throw std::runtime_error(std::string(operation) + ": " + rd_kafka_err2str(code));
}

}  // namespace bench
