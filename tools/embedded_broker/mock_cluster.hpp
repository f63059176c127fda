// A librdkafka mock cluster that clients in other processes reach over TCP on 127.0.0.1.
#pragma once

#include "tools/embedded_broker/rdkafka_handles.hpp"

#include <string>

namespace virelle::tools {

class MockCluster {
public:
    // Starts `brokers` mock brokers. Throws std::runtime_error when librdkafka refuses.
    explicit MockCluster(int brokers = 1);

    MockCluster(const MockCluster&) = delete;
    MockCluster& operator=(const MockCluster&) = delete;

    // Comma-separated host:port list of the brokers, for "bootstrap.servers".
    std::string bootstrap() const;

    // Creates `topic` with `partitions` partitions (replication factor 1).
    // Throws std::runtime_error naming the topic when the cluster refuses it.
    void createTopic(const std::string& topic, int partitions);

    // The cluster itself, for librdkafka's mock calls (e.g. making it refuse requests) in tests that run it
    // in-process.
    rd_kafka_mock_cluster_t* get() const noexcept { return cluster_.get(); }

private:
    // The mock cluster lives inside a client handle and must be destroyed before it:
    // members are destroyed in reverse order, so `cluster_` goes first.
    HandlePtr owner_;
    MockClusterPtr cluster_;
};

}  // namespace virelle::tools
