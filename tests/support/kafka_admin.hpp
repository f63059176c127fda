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

// Creates `topic` with one partition per entry of `replicas`: partition p on the brokers with the
// ids replicas[p], the first of them its preferred leader. Waits and accepts an existing topic as
// create_topic does.
void create_topic_on_brokers(const std::string& bootstrap, const std::string& topic,
                             const std::vector<std::vector<std::int32_t>>& replicas,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Creates `topic` with `partitions` partitions of `replication_factor` replicas each (-1: the
// broker's default), placed by the broker. Waits and accepts an existing topic as create_topic does.
void create_replicated_topic(const std::string& bootstrap, const std::string& topic, int partitions,
                             int replication_factor, std::chrono::milliseconds timeout = std::chrono::seconds(30));

struct PartitionState {
    std::int32_t leader = -1;             // -1 while the partition has none
    std::vector<std::int32_t> replicas;   // broker ids, in the broker's order
    std::vector<std::int32_t> in_sync;    // the replicas in sync with the leader
};

// The partitions of `topic` as the broker reports them now, in partition order. Throws
// std::runtime_error when the topic is unknown or the query fails.
std::vector<PartitionState> partition_states(const std::string& bootstrap, const std::string& topic);

// Waits until every partition of every topic, the internal ones included, has a leader and all its
// replicas in sync: a cluster that may lose any one broker without stopping writes that need two
// in-sync replicas. Throws std::runtime_error naming a partition that lags when `timeout` passes.
void wait_until_fully_replicated(const std::string& bootstrap,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The offset that consumer group `group` has committed for `partition` of `topic`, asked of the
// group coordinator without joining the group; a negative value (RdKafka::Topic::OFFSET_INVALID)
// when the group committed nothing there. A coordinator that is moving (one broker of a cluster lost)
// is asked again for up to 60 s. Throws std::runtime_error when the query fails.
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
    std::int32_t coordinator = -1;  // id of the broker that coordinates the group (-1: not told)
};

// Describes consumer group `group` as its coordinator sees it now. Throws std::runtime_error
// naming the group when the query fails.
GroupDescription describe_group(const std::string& bootstrap, const std::string& group,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until `group` is "Stable" with exactly `members` members that together hold
// `partitions` partitions, each member at least one; a description that fails meanwhile (its
// coordinator not ready) is asked again. Returns the description that satisfied it. Throws
// std::runtime_error with the last description or error seen when `timeout` passes first.
GroupDescription wait_for_stable_group(const std::string& bootstrap, const std::string& group, std::size_t members,
                                       std::size_t partitions,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace virelle::test_support
