#pragma once
// The text of one tweet event, as sent to the broker (the message payload).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
char* write_number(char* out, Number value) {
  return std::to_chars(out, out + 20, value).ptr;  // 20 digits hold every 64-bit value
}

inline char* write(char* out, std::string_view piece) {
  std::memcpy(out, piece.data(), piece.size());
  return out + piece.size();
}

// Room for the text of an event, but for its message: the literal pieces, three integers and the magnitude.
inline constexpr std::size_t text_without_message = 192;

}  // namespace event_text_detail

// Appends to `out` the same text as `os << event` writes on a fresh stream, without a stream: the replay renders
// every event it sends with it. A fresh stream costs more to build than the whole rest of a replay step, and its
// number formatting goes through the locale. std::to_chars gives the same characters for the integers (plain
// decimal), and write_double the magnitude's. The tweet is read in place rather than copied (the text is the same
// as with the copy that `*event` returns), and the text is put together where it ends up, its room made once.
template <typename TweetIt>
void append_event_text(std::string& out, const Event<TweetIt>& event) {
  using namespace std::string_view_literals;
  using namespace event_text_detail;
  const auto& tweet = *event.current;
  const std::size_t start = out.size();
  out.resize(start + text_without_message + tweet.msg.size());
  char* p = out.data() + start;
  p = write(p, event.first ? R"({"type": "tweet", "msg": ")"sv : R"({"type": "retweet", "msg": ")"sv);
  p = write(p, tweet.msg);
  p = write(p, R"(", "t": )"sv);
  p = write_number(p, static_cast<std::uint64_t>(tweet.t + event.start));
  p = write(p, R"(, "m": )"sv);
  p = write_double(p, tweet.m);
  p = write(p, R"(, "tweet_id": )"sv);
  p = write_number(p, event.id());
  p = write(p, R"(, "info": "cascade=)"sv);
  p = write_number(p, event.cascade);
  p = write(p, R"("})"sv);
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace virelle
