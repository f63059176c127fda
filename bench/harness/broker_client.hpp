// What the harness asks of the broker: topics made and removed, how many messages a topic holds, and when its
// messages were produced.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rdkafka_handles.hpp"

namespace bench {

class BrokerClient {
public:
    // Throws std::runtime_error when the client cannot be created.
    explicit BrokerClient(std::string bootstrap);

    const std::string& bootstrap() const noexcept { return bootstrap_; }

    // Creates the topics (each with `partitions` partitions) and waits until every partition has a leader, so
    // that the time a benchmark measures holds no topic creation. Throws on any failure, including a topic that
    // exists already.
    void create_topics(const std::vector<std::string>& names, int partitions);
    // Deletes the topics (their data goes with them); a missing topic is not an error.
    void delete_topics(const std::vector<std::string>& names);

    // Messages the topic holds: the sum of its partitions' end offsets (one request per partition).
    std::int64_t end_offset(const std::string& topic);
    // Sum of end_offset over the topics.
    std::int64_t end_offset(const std::vector<std::string>& topics);

    // Polls the topics' summed end offset until it reaches `target`; returns the moment it was seen. Between
    // polls calls `still_ok` (which throws to give up, e.g. when the program that should produce has ended).
    // Throws std::runtime_error naming the topics and the count reached when `timeout` runs out.
    std::chrono::steady_clock::time_point wait_for_end_offset(const std::vector<std::string>& topics,
                                                              std::int64_t target, std::chrono::milliseconds timeout,
                                                              const std::function<void()>& still_ok);

    // Polls the topics' summed end offset from `since` on until it has not moved for `quiet`; returns the moment
    // it was last seen to move (`since` when it did not) and where it stopped. Throws std::runtime_error naming the
    // topics when it still moves after `timeout`.
    struct Settled {
        std::chrono::steady_clock::time_point last_move;
        std::int64_t end = 0;
    };
    Settled wait_until_quiet(const std::vector<std::string>& topics, std::chrono::steady_clock::time_point since,
                             std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

    // Partitions of the topic (asked of the broker once, then remembered).
    int partition_count(const std::string& topic);

    // Producer timestamps (ms since the epoch) of the messages at `offsets` of partition 0 of `topic`.
    std::vector<std::int64_t> timestamps(const std::string& topic, const std::vector<std::int64_t>& offsets);

private:
    std::string bootstrap_;
    KafkaPtr<rd_kafka_t> handle_;  // a producer handle: it serves metadata, offsets and admin requests
    std::map<std::string, int> partitions_;
};

// A name no earlier bench run used on a long-lived broker: bench-<what>-<pid>-<counter>.
std::string fresh_topic(const std::string& what);

}  // namespace bench
