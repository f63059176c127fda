// Decoding of the tweet event messages that the generator publishes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tweetCascade.hpp"

namespace virelle {

// Outcome of decode_event: success, or a fixed text saying what was wrong.
struct decode_outcome {
  const char* failure = nullptr;  // null when the message was decoded
  explicit operator bool() const noexcept { return failure == nullptr; }
};

// Decodes one input message. The key is the sender's number, a decimal
// integer that fits a signed 32-bit integer (it becomes `event.source`); the
// payload has the frame
//
//   {"type": "<type>", "msg": "<msg>", "t": <t>, "m": <m>, "tweet_id": <id>, "info": "<info>"}
//
// in which <msg> is written unescaped and may hold anything, the frame's own
// separators included. The frame is therefore matched from both ends: <type>
// runs to the first quote after the head, and the fields after <msg> are found
// from the end backwards, so <msg> is everything in between, byte for byte.
// <t> is a decimal integer within +-largest_event_time; <m> a finite
// floating-point number, rounded to the nearest integer (halves away from
// zero), that must then fit a signed 32-bit integer; <id> a decimal number,
// kept as text in `cascade_id`. `key` is empty for a message without a key.
//
// Fills `event` and `cascade_id` (reusing their storage) only on success; on
// failure they are left as they were.
decode_outcome decode_event(std::optional<std::string_view> key, std::string_view payload, Tweet& event,
                            std::string& cascade_id);

}  // namespace virelle
