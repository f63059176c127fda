// An in-process Kafka cluster (librdkafka's mock cluster), for tests of clients
// that need a broker to talk to but no broker process.
#pragma once

#include <memory>
#include <string>

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

namespace virelle::test_support {

// The cluster lives as long as this object; it needs a client handle of its
// own to run in, which it never uses otherwise.
class MockCluster {
 public:
  explicit MockCluster(int brokers = 1);

  // The bootstrap.servers text of the cluster.
  std::string bootstraps() const;

  // Creates `topic` with `partitions` partitions. Throws std::runtime_error.
  void createTopic(const std::string& topic, int partitions = 1);

  rd_kafka_mock_cluster_t* get() const noexcept { return cluster.get(); }

 private:
  struct HandleDeleter {
    void operator()(rd_kafka_t* handle) const noexcept { rd_kafka_destroy(handle); }
  };
  struct ClusterDeleter {
    void operator()(rd_kafka_mock_cluster_t* cluster) const noexcept { rd_kafka_mock_cluster_destroy(cluster); }
  };
  std::unique_ptr<rd_kafka_t, HandleDeleter> handle;               // destroyed after the cluster
  std::unique_ptr<rd_kafka_mock_cluster_t, ClusterDeleter> cluster;
};

}  // namespace virelle::test_support
