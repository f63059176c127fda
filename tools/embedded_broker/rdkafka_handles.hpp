// One owner per librdkafka C object: a deleter and a std::unique_ptr alias per type.
#pragma once

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace virelle::tools {

struct ConfDeleter {
    void operator()(rd_kafka_conf_t* conf) const noexcept { rd_kafka_conf_destroy(conf); }
};
struct HandleDeleter {
    void operator()(rd_kafka_t* handle) const noexcept { rd_kafka_destroy(handle); }
};
struct MockClusterDeleter {
    void operator()(rd_kafka_mock_cluster_t* cluster) const noexcept { rd_kafka_mock_cluster_destroy(cluster); }
};

using ConfPtr = std::unique_ptr<rd_kafka_conf_t, ConfDeleter>;
using HandlePtr = std::unique_ptr<rd_kafka_t, HandleDeleter>;
using MockClusterPtr = std::unique_ptr<rd_kafka_mock_cluster_t, MockClusterDeleter>;

// Turns a librdkafka error code into an exception naming the failed operation.
inline void check(rd_kafka_resp_err_t err, const std::string& operation) {
    if (err != RD_KAFKA_RESP_ERR_NO_ERROR)
        throw std::runtime_error(operation + " failed: " + rd_kafka_err2str(err));
}

}  // namespace virelle::tools
