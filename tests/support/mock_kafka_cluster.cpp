/*
 * Runs librdkafka's mock cluster inside a producer handle and creates topics on it, turning
 * failures into std::runtime_error.
 */
#include "tests/support/mock_kafka_cluster.hpp"

#include <stdexcept>

namespace virelle::test_support {

MockCluster::MockCluster(int brokers) {
  char errstr[512];
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  // rd_kafka_new takes ownership of conf when it succeeds.
  handle.reset(rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr, sizeof errstr));
  if (!handle) {
    rd_kafka_conf_destroy(conf);
    throw std::runtime_error(std::string("creating the mock cluster's handle: ") + errstr);
  }
  cluster.reset(rd_kafka_mock_cluster_new(handle.get(), brokers));
  // handle is a fully built member by now, so its deleter still runs when this throws.
  if (!cluster) throw std::runtime_error("creating the mock cluster failed");
}

std::string MockCluster::bootstraps() const { return rd_kafka_mock_cluster_bootstraps(cluster.get()); }

void MockCluster::createTopic(const std::string& topic, int partitions) {
  // The last argument is the replication factor: with one replica per partition, a single broker
  // is enough.
  const auto error = rd_kafka_mock_topic_create(cluster.get(), topic.c_str(), partitions, 1);
  if (error != RD_KAFKA_RESP_ERR_NO_ERROR)
    throw std::runtime_error("creating mock topic \"" + topic + "\": " + rd_kafka_err2str(error));
}

}  // namespace virelle::test_support
