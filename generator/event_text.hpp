#pragma once
// The text of one tweet event, as sent to the broker (the message payload).

#include <ostream>

#include "generator/event.hpp"

namespace virelle {

// Writes the event as
//   {"type": "tweet", "msg": "<message>", "t": <time>, "m": <magnitude>, "tweet_id": <id>, "info": "cascade=<n>"}
// with "retweet" in place of "tweet" after the cascade's first tweet. The message is written byte for byte, without
// escaping; numbers use the stream's current formatting, which on a fresh stream gives the default forms (the
// magnitude with six significant digits, e.g. 1.23457e+06). No line end, no flush.
template <typename TweetIt>
std::ostream& operator<<(std::ostream& os, const Event<TweetIt>& event) {
  const auto tweet = *event;
  os << "{\"type\": \"" << (event.first ? "tweet" : "retweet") << "\", \"msg\": \"" << tweet.msg
     << "\", \"t\": " << tweet.t << ", \"m\": " << tweet.m << ", \"tweet_id\": " << event.id()
     << ", \"info\": \"cascade=" << event.cascade << "\"}";
  return os;
}

}  // namespace virelle
