// One input message turned into the event the processors take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/event_decoder.hpp"
#include "input/skip_reporter.hpp"
#include "kafka/kafka_client.hpp"
#include "tweetCascade.hpp"

namespace virelle {

// What the collector reads of an input message: views into the client's
// message, valid while it lives.
struct input_message {
  std::string_view topic;
  std::int32_t partition = 0;
  std::int64_t offset = 0;
  std::optional<std::string_view> key;  // none when the message has no key
  std::string_view payload;

  // A message taken without error.
  static input_message of(const rd_kafka_message_t& message) noexcept;
};

// Decodes `message` (event_decoder.hpp) into `event` and `cascade_id`,
// reusing their storage. A message that cannot be decoded is reported to
// `skips`, and the outcome says why.
decode_outcome decode_input(const input_message& message, Tweet& event, std::string& cascade_id, skip_reporter& skips);

}  // namespace virelle
