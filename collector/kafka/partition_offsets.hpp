// Offsets of the input partitions as the collector tracks them: the next
// offset to read once what was applied counts, per partition.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kafka/kafka_client.hpp"

namespace virelle {

// A list of topic partitions owned here and lent to the client's calls.
class partition_list {
 public:
  partition_list() = default;
  partition_list(const partition_list&) = delete;
  partition_list& operator=(const partition_list&) = delete;
  ~partition_list() { RdKafka::TopicPartition::destroy(list); }

  void add(const std::string& topic, std::int32_t partition, std::int64_t offset) {
    list.push_back(RdKafka::TopicPartition::create(topic, partition, offset));
  }
  std::vector<RdKafka::TopicPartition*>& items() noexcept { return list; }
  bool empty() const noexcept { return list.empty(); }

 private:
  std::vector<RdKafka::TopicPartition*> list;
};

}  // namespace virelle
