// Reading and writing whole topics from tests, over librdkafka.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace virelle::test_support {

struct ConsumedMessage {
    std::optional<std::string> key;  // std::nullopt when the message has no key
    std::string payload;
    std::int32_t partition = 0;
    std::int64_t offset = 0;
};

struct ReadLimits {
    std::size_t count = SIZE_MAX;                                 // stop once this many messages arrived
    std::chrono::milliseconds idle = std::chrono::seconds(5);     // stop after this long without a message
    std::chrono::milliseconds overall = std::chrono::seconds(60); // stop after this long in any case
};

// Reads `topic` from the beginning of every partition, without a consumer group (so without the
// group join delay), until one of `limits` is reached. A topic that does not exist yet is waited
// for until the idle limit. Messages of one partition keep their order. Throws std::runtime_error
// naming the operation when the client fails (not for an idle topic: that returns what was read).
// With `until`, the read also stops at the first message for which it returns true.
std::vector<ConsumedMessage> read_topic(const std::string& bootstrap, const std::string& topic,
                                        const ReadLimits& limits = {},
                                        const std::function<bool(const ConsumedMessage&)>& until = {});

struct OutgoingMessage {
    std::optional<std::string> key;
    std::string payload;
    std::int32_t partition = -1;  // -1: let the partitioner choose (by key)
};

// Produces `messages` to `topic` in order and waits until all are delivered.
// Throws std::runtime_error naming the topic and the client's error when a delivery fails.
void produce_messages(const std::string& bootstrap, const std::string& topic,
                      const std::vector<OutgoingMessage>& messages,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace virelle::test_support
