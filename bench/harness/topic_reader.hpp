// Reading topics back from the broker, as any consumer outside the programs would: what a run left in a topic
// (records and bytes), and the moment a result shows up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace bench {

enum class Isolation { read_committed, read_uncommitted };

// What a topic holds, as a reader sees it.
struct TopicTally {
    std::int64_t records = 0;      // tombstones included; transaction markers are never handed to readers
    std::int64_t key_bytes = 0;
    std::int64_t value_bytes = 0;  // a tombstone has none

    std::int64_t bytes() const noexcept { return key_bytes + value_bytes; }
};

// Reads every partition of `topic` (it has `partitions`) from its first offset to its end, with a consumer of no
// group. Throws std::runtime_error naming the topic when a read fails or the end is not reached within `timeout`.
TopicTally read_topic(const std::string& bootstrap, const std::string& topic, int partitions, Isolation isolation,
                      std::chrono::milliseconds timeout);

// Reads partition 0 of `topic` (read_committed) from its start until `count` messages whose payload holds `needle`
// have been seen; returns the moment the last of them was. Calls `still_ok` between polls (it throws to give up).
// Throws std::runtime_error naming the topic and the needle when they are not all seen within `timeout`.
std::chrono::steady_clock::time_point wait_for_payloads(const std::string& bootstrap, const std::string& topic,
                                                        const std::string& needle, int count,
                                                        std::chrono::milliseconds timeout,
                                                        const std::function<void()>& still_ok);

}  // namespace bench
