#pragma once
// The text of one tweet event, as sent to the broker (the message payload).

#include <charconv>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "generator/event.hpp"
#include "generator/number_text.hpp"

namespace virelle {

// Writes the event as
//   {"type": "tweet", "msg": "<message>", "t": <time>, "m": <magnitude>, "tweet_id": <id>, "info": "cascade=<n>"}
// with "retweet" in place of "tweet" after the cascade's first tweet. The message is written byte for byte, without
// escaping; the integers use the stream's current formatting, which on a fresh stream is plain decimal. The
// magnitude reads back as the value read from the tweets file (append_double): six significant digits where they
// are enough (2.5, 1e+06), all the digits it needs otherwise (1234567, not 1.23457e+06). No line end, no flush.
template <typename TweetIt>
std::ostream& operator<<(std::ostream& os, const Event<TweetIt>& event) {
  const auto tweet = *event;
  os << "{\"type\": \"" << (event.first ? "tweet" : "retweet") << "\", \"msg\": \"" << tweet.msg
     << "\", \"t\": " << tweet.t << ", \"m\": " << double_text(tweet.m) << ", \"tweet_id\": " << event.id()
     << ", \"info\": \"cascade=" << event.cascade << "\"}";
  return os;
}

namespace event_text_detail {

template <typename Number>
void append_number(std::string& out, Number value) {
  char digits[32];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, error == std::errc{} ? end : digits);
}

}  // namespace event_text_detail

// Appends to `out` the same text as `os << event` writes on a fresh stream, without a stream: the replay renders
// every event it sends with it. A fresh stream costs more to build than the whole rest of a replay step, and its
// number formatting goes through the locale. std::to_chars gives the same characters for the integers (plain
// decimal), and append_double the magnitude's. The tweet is read in place rather than copied (the text is the
// same as with the copy that `*event` returns).
template <typename TweetIt>
void append_event_text(std::string& out, const Event<TweetIt>& event) {
  using namespace std::string_view_literals;  // the pieces' lengths are known when compiling, not counted per event
  const auto& tweet = *event.current;
  out += event.first ? R"({"type": "tweet", "msg": ")"sv : R"({"type": "retweet", "msg": ")"sv;
  out += tweet.msg;
  out += R"(", "t": )"sv;
  event_text_detail::append_number(out, static_cast<std::uint64_t>(tweet.t + event.start));
  out += R"(, "m": )"sv;
  append_double(out, tweet.m);
  out += R"(, "tweet_id": )"sv;
  event_text_detail::append_number(out, event.id());
  out += R"(, "info": "cascade=)"sv;
  event_text_detail::append_number(out, event.cascade);
  out += R"("})"sv;
}

}  // namespace virelle
