// Which part of an input message kept it from being decoded, for the skipped
// messages counted by reason.
#pragma once

#include <string_view>

#include "status/work_counts.hpp"

namespace virelle {

// The reason of a failure text of decode_event: the key (missing, or not a
// source number), the payload's frame, "t", "m" or "tweet_id".
skip_reason skip_reason_of(std::string_view failure) noexcept;

// "no_key", "bad_key", "bad_frame", "bad_time", "bad_magnitude", "bad_tweet_id".
const char* skip_reason_name(skip_reason reason) noexcept;

}  // namespace virelle
