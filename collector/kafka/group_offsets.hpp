// What a consumer's group committed, asked of the group coordinator.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kafka/kafka_client.hpp"

namespace virelle {

// Per partition of `topic` in `partitions`, the offset that the group of
// `consumer` committed, nullopt where it committed none. With read_committed
// the coordinator answers only once no transaction that commits offsets of
// these partitions is open. Throws kafka_error when the query fails.
std::map<std::int32_t, std::optional<std::int64_t>> committed_offsets(RdKafka::KafkaConsumer& consumer,
                                                                      const std::string& topic,
                                                                      const std::vector<std::int32_t>& partitions,
                                                                      std::chrono::milliseconds timeout);

}  // namespace virelle
