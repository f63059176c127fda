#include "tools/embedded_broker/mock_cluster.hpp"

#include <array>

namespace virelle::tools {

namespace {

HandlePtr make_owner_handle() {
    ConfPtr conf{rd_kafka_conf_new()};
    std::array<char, 512> errstr{};
    // Quiet the owner handle: it never talks to a broker, the mock cluster only needs its threads.
    if (rd_kafka_conf_set(conf.get(), "log_level", "3", errstr.data(), errstr.size()) != RD_KAFKA_CONF_OK)
        throw std::runtime_error(std::string("setting log_level failed: ") + errstr.data());
    // rd_kafka_new takes ownership of the configuration only when it succeeds.
    HandlePtr handle{rd_kafka_new(RD_KAFKA_PRODUCER, conf.get(), errstr.data(), errstr.size())};
    if (!handle)
        throw std::runtime_error(std::string("creating the mock cluster's client handle failed: ") + errstr.data());
    conf.release();  // now owned by `handle`
    return handle;
}

}  // namespace

MockCluster::MockCluster(int brokers) : owner_{make_owner_handle()} {
    cluster_.reset(rd_kafka_mock_cluster_new(owner_.get(), brokers));
    if (!cluster_)
        throw std::runtime_error("creating a mock cluster of " + std::to_string(brokers) + " broker(s) failed");
}

std::string MockCluster::bootstrap() const { return rd_kafka_mock_cluster_bootstraps(cluster_.get()); }

void MockCluster::createTopic(const std::string& topic, int partitions) {
    check(rd_kafka_mock_topic_create(cluster_.get(), topic.c_str(), partitions, 1),
          "creating topic \"" + topic + "\" with " + std::to_string(partitions) + " partition(s)");
}

}  // namespace virelle::tools
