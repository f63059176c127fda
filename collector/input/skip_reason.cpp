/*
 * Sorts the decoder's failure texts into reasons by how they begin, and gives each reason a stable
 * name.
 */
#include "input/skip_reason.hpp"

namespace virelle {

skip_reason skip_reason_of(std::string_view failure) noexcept {
  // The texts of decode_event name the part first.
  if (failure.starts_with("the message has no key")) return skip_reason::no_key;
  if (failure.starts_with("the key")) return skip_reason::bad_key;
  if (failure.starts_with("\"t\"")) return skip_reason::bad_time;
  if (failure.starts_with("\"m\"")) return skip_reason::bad_magnitude;
  if (failure.starts_with("\"tweet_id\"")) return skip_reason::bad_tweet_id;
  // A missing field lands here too: its text starts with "the payload", while the prefixes above
  // belong to fields that were found but hold a bad value.
  return skip_reason::bad_frame;
}

const char* skip_reason_name(skip_reason reason) noexcept {
  switch (reason) {
    case skip_reason::no_key:
      return "no_key";
    case skip_reason::bad_key:
      return "bad_key";
    case skip_reason::bad_frame:
      return "bad_frame";
    case skip_reason::bad_time:
      return "bad_time";
    case skip_reason::bad_magnitude:
      return "bad_magnitude";
    case skip_reason::bad_tweet_id:
      break;
  }
  // Reached from the last case, so that every path returns a name.
  return "bad_tweet_id";
}

}  // namespace virelle
