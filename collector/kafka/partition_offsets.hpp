// Offsets of the input partitions as the collector tracks them: the next
// offset to read once what was applied counts, per partition.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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

// Per partition, the offset after the last applied event.
class applied_offsets {
 public:
  void applied(std::int32_t partition, std::int64_t offset) { next[partition] = offset + 1; }
  void forget(std::int32_t partition) { next.erase(partition); }
  void clear() noexcept { next.clear(); }

  std::optional<std::int64_t> nextOf(std::int32_t partition) const {
    const auto found = next.find(partition);
    if (found == next.end()) return std::nullopt;
    return found->second;
  }

  // Fills `list` with the offsets of `topic`, all partitions or only those given.
  void fill(partition_list& list, const std::string& topic) const {
    for (const auto& [partition, offset] : next) list.add(topic, partition, offset);
  }
  void fill(partition_list& list, const std::string& topic, const std::vector<std::int32_t>& only) const {
    for (const std::int32_t partition : only)
      if (const auto offset = nextOf(partition)) list.add(topic, partition, *offset);
  }

 private:
  std::map<std::int32_t, std::int64_t> next;
};

}  // namespace virelle
