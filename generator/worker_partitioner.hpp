#pragma once
// Where a replay worker's messages go: one partition per worker, chosen by the worker's number.

#include <atomic>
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

// The client's partitioner for one worker's producer (see worker_partition), which also remembers the partition it
// chose first. The client only calls a partitioner once it knows the topic's partition count, so until then the
// worker leaves each message's partition to it; from then on the worker names that partition itself (partition()),
// which spares the client the call for every message, and keeps the worker on it for the rest of the replay even
// if partitions are added meanwhile: all of one worker's events, in their order, in one partition.
//
// The client calls partitioner_cb() from its own threads too (for the messages it held until it knew the topic),
// under its lock of the topic: a message that the worker queues on partition() after reading it there is queued
// behind every message that the client placed through the call.
class WorkerPartitioner : public RdKafka::PartitionerCb {
 public:
  explicit WorkerPartitioner(std::uint32_t worker) noexcept : worker_(worker) {}

  std::int32_t partitioner_cb(const RdKafka::Topic* /*topic*/, const std::string* /*key*/,
                              std::int32_t partition_count, void* /*message_opaque*/) override {
    std::int32_t chosen = partition_.load(std::memory_order_acquire);
    if (chosen == RdKafka::Topic::PARTITION_UA) {
      chosen = worker_partition(worker_, partition_count);
      // The first choice stays, whichever thread of the client made it.
      std::int32_t unset = RdKafka::Topic::PARTITION_UA;
      if (!partition_.compare_exchange_strong(unset, chosen, std::memory_order_acq_rel)) chosen = unset;
    }
    return chosen;
  }

  // The worker's partition once the client has placed one of its messages; RdKafka::Topic::PARTITION_UA before.
  std::int32_t partition() const noexcept { return partition_.load(std::memory_order_acquire); }

 private:
  std::uint32_t worker_;
  std::atomic<std::int32_t> partition_{RdKafka::Topic::PARTITION_UA};
};

}  // namespace virelle
