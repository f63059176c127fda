// An in-process Kafka cluster (librdkafka's mock cluster) and a reader of what
// a topic holds, for tests of the collector's endpoints and processor.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/mock_kafka_cluster.hpp"

namespace virelle::testing {

using test_support::MockCluster;

struct Record {
  std::optional<std::string> key;  // empty when the message has no key
  std::string payload;
  std::int32_t partition = 0;
  std::int64_t offset = 0;
};

// Every message partition 0 of `topic` holds, read from its start up to its
// current end (the producers under test flush before they return, so the end
// is known). Throws std::runtime_error when the end is not reached within
// `deadline`.
std::vector<Record> read_topic(const std::string& bootstraps, const std::string& topic,
                               std::chrono::milliseconds deadline = std::chrono::seconds(30));

// The end offset of partition 0 of `topic`: the offset its next message will
// get. Throws std::runtime_error when the query fails.
std::int64_t end_offset(const std::string& bootstraps, const std::string& topic);

// The offset consumer group `group` has committed for partition 0 of `topic`,
// asked without joining the group; negative when it committed nothing there.
// Throws std::runtime_error when the query fails.
std::int64_t committed_offset(const std::string& bootstraps, const std::string& group, const std::string& topic);

// Payloads and keys of messages, in order, as tests write what they expect.
using Texts = std::vector<std::string>;
using Keys = std::vector<std::optional<std::string>>;

// Payloads and keys of `records`, for comparisons.
Texts payloads(const std::vector<Record>& records);
Keys keys(const std::vector<Record>& records);

}  // namespace virelle::testing
