#pragma once
// Where a replay worker's messages go: one partition per worker, chosen by the worker's number.

#include <cstdint>
#include <string>

#include <librdkafka/rdkafkacpp.h>

namespace virelle {

// Worker i's messages all go to partition i modulo the topic's partition count: each worker's events stay in order
// in one partition, and n workers use min(n, count) partitions (hashing the keys "0", "1", ... may put several
// workers on one partition and leave others unused). The keys are left as they are.
inline std::int32_t worker_partition(std::uint32_t worker, std::int32_t partition_count) noexcept {
  if (partition_count <= 0) return RdKafka::Topic::PARTITION_UA;
  return static_cast<std::int32_t>(worker % static_cast<std::uint32_t>(partition_count));
}

// The client's partitioner for one worker's producer (see worker_partition). The client calls it from its own
// threads too; it only reads the worker's number.
class WorkerPartitioner : public RdKafka::PartitionerCb {
 public:
  explicit WorkerPartitioner(std::uint32_t worker) noexcept : worker_(worker) {}

  std::int32_t partitioner_cb(const RdKafka::Topic* /*topic*/, const std::string* /*key*/,
                              std::int32_t partition_count, void* /*message_opaque*/) override {
    return worker_partition(worker_, partition_count);
  }

 private:
  std::uint32_t worker_;
};

}  // namespace virelle
