// Broker administration from tests: topics, offsets and consumer groups, over librdkafka.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace virelle::test_support {

// Creates `topic` with `partitions` partitions (replication factor 1) and waits until the broker
// reports it with that many partitions. A topic that already exists with that partition count is
// accepted. Throws std::runtime_error naming the topic and the client's or broker's error.
void create_topic(const std::string& bootstrap, const std::string& topic, int partitions,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The same with topic configuration entries, e.g. {"max.message.bytes", "100000"}.
void create_topic(const std::string& bootstrap, const std::string& topic, int partitions,
                  const std::vector<std::pair<std::string, std::string>>& configs,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The offset that consumer group `group` has committed for `partition` of `topic`, asked of the
// group coordinator without joining the group; a negative value (RdKafka::Topic::OFFSET_INVALID)
// when the group committed nothing there. Throws std::runtime_error when the query fails.
std::int64_t committed_offset(const std::string& bootstrap, const std::string& group, const std::string& topic,
                              std::int32_t partition = 0);

// The end offset (high watermark) of every partition of `topic`, in partition order: the offset
// that the next message of that partition will get. Throws std::runtime_error when the topic is
// unknown or a query fails.
std::vector<std::int64_t> end_offsets(const std::string& bootstrap, const std::string& topic);

// Waits until consumer group `group` has committed, for every partition of `topic`, the end offset
// that the partition has at that moment (a partition with no message counts as caught up). Since a
// consumer commits only what it has been handed, this tells that the group has read the whole
// topic. Throws std::runtime_error naming the partitions that lag when `timeout` passes first.
void wait_until_group_caught_up(const std::string& bootstrap, const std::string& group, const std::string& topic,
                                std::chrono::milliseconds timeout = std::chrono::seconds(180));

struct GroupMember {
    std::string client_id;
    std::vector<std::int32_t> partitions;  // assigned partitions (of any topic), sorted
};

struct GroupDescription {
    std::string state;  // as the broker names it: "Stable", "PreparingRebalance", "Empty", "Dead", ...
    std::vector<GroupMember> members;
};

// Describes consumer group `group` as its coordinator sees it now. Throws std::runtime_error
// naming the group when the query fails.
GroupDescription describe_group(const std::string& bootstrap, const std::string& group,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until `group` is "Stable" with exactly `members` members that together hold
// `partitions` partitions, each member at least one. Returns the description that satisfied it.
// Throws std::runtime_error with the last description seen when `timeout` passes first.
GroupDescription wait_for_stable_group(const std::string& bootstrap, const std::string& group, std::size_t members,
                                       std::size_t partitions,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace virelle::test_support
