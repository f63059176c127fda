// Decoding the tweet event messages of the input topic.
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>

#include <gtest/gtest.h>

#include "input/event_decoder.hpp"

namespace virelle {
namespace {

// The payload as the generator writes it, message unescaped.
std::string payload(const std::string& type, const std::string& msg, const std::string& t, const std::string& m,
                    const std::string& id = "17", const std::string& info = "cascade=42") {
  // The values of t, m and id go in without quotes, so a test can put any text where a number
  // belongs, such as 12x, nan or nothing at all. A quote inside msg stays bare, so the result need
  // not be valid JSON.
  return "{\"type\": \"" + type + "\", \"msg\": \"" + msg + "\", \"t\": " + t + ", \"m\": " + m +
         ", \"tweet_id\": " + id + ", \"info\": \"" + info + "\"}";
}

// Keeps what one decode_event call returned next to the two arguments it filled. The event and the
// cid hold decoded values only when the outcome converts to true, so tests assert on the outcome
// before they read them.
struct Decoded {
  decode_outcome outcome;
  Tweet event;
  std::string cid;
};

// A null key becomes an empty optional, which means a message without a key. A pointer to an empty
// string is a key that is present but has no digits, and the decoder gives a different reason for
// each.
Decoded decode(const std::string* key, const std::string& text) {
  std::optional<std::string_view> key_view;
  if (key != nullptr) key_view = *key;
  Decoded d;
  d.outcome = decode_event(key_view, text, d.event, d.cid);
  return d;
}

// Both payloads go through one key, so the expected values show each conversion: the key 3 becomes
// the number 3.0, the unquoted tweet_id 17 becomes the text 17, and m is rounded to a whole
// number, 2.5 to 3 and 1.23457e+06 to 1234570.
TEST(DecodeEvent, WorkedExamples) {
  const std::string key = "3";
  const auto first = decode(&key, "{\"type\": \"tweet\", \"msg\": \"hello world\", \"t\": 1500, \"m\": 2.5, "
                                  "\"tweet_id\": 17, \"info\": \"cascade=42\"}");
  // An assertion that ends the test, because the fields checked below mean nothing after a failed
  // decoding.
  ASSERT_TRUE(first.outcome) << first.outcome.failure;
  EXPECT_EQ(first.event.type, "tweet");
  EXPECT_EQ(first.event.source, 3.0);
  EXPECT_EQ(first.event.msg, "hello world");
  EXPECT_EQ(first.event.t, 1500);
  EXPECT_EQ(first.event.m, 3);
  EXPECT_EQ(first.event.info, "cascade=42");
  EXPECT_EQ(first.cid, "17");

  const auto later = decode(&key, "{\"type\": \"retweet\", \"msg\": \"None\", \"t\": 1532, \"m\": 1.23457e+06, "
                                  "\"tweet_id\": 17, \"info\": \"cascade=42\"}");
  ASSERT_TRUE(later.outcome) << later.outcome.failure;
  EXPECT_EQ(later.event.type, "retweet");
  EXPECT_EQ(later.event.msg, "None");
  EXPECT_EQ(later.event.t, 1532);
  EXPECT_EQ(later.event.m, 1234570);
  EXPECT_EQ(later.cid, "17");
}

// As msg is written unescaped, its end can't be found by looking for the next quote. The fifth
// message even holds a complete set of closing fields with t 5, m 1 and tweet_id 3, yet the values
// expected are 10, 2 and 17 from the real end of the payload, so the last set has to win.
TEST(DecodeEvent, MessageSurvivesByteForByte) {
  const std::string key = "0";
  // The entry with a NUL gives its length, 3 + 1 + 6 = 10 bytes, because a string built from a
  // plain literal would stop at the NUL.
  const std::string messages[] = {
      "",
      "\"",
      "say \"hi\", {braces} and [brackets]",
      "back\\slash \\n \\\" \\u0041",
      "\", \"t\": 5, \"m\": 1, \"tweet_id\": 3, \"info\": \"cascade=1\"}",
      "\"}",
      ", \"m\": 9",
      "{\"type\": \"tweet\", \"msg\": \"",
      "tab\there, bell\a, caf\xc3\xa9",
      std::string("nul\0inside", 10),
  };
  for (const auto& msg : messages) {
    // The payload is a temporary that is gone after this statement, so the checks below need the
    // event to own its text rather than point into the payload.
    const auto d = decode(&key, payload("tweet", msg, "10", "2"));
    ASSERT_TRUE(d.outcome) << d.outcome.failure << " for message " << msg;
    EXPECT_EQ(d.event.msg, msg);
    EXPECT_EQ(d.event.t, 10);
    EXPECT_EQ(d.event.m, 2);
    EXPECT_EQ(d.cid, "17");
    EXPECT_EQ(d.event.info, "cascade=42");
  }
}

// Halves round away from zero, 2.5 to 3 and -2.5 to -3, and the range of m applies after rounding:
// 2147483647.4 becomes 2147483647 and is accepted, while 2147483647.5 is among the refusals
// further down.
TEST(DecodeEvent, NumbersWithinRange) {
  // The largest key accepted; 2147483648 is refused in the table of failures.
  const std::string key = "2147483647";
  struct Case {
    std::string t, m;
    std::int64_t want_t;
    std::int32_t want_m;
  } const cases[] = {
      {"0", "0", 0, 0},
      {"2147483647", "2147483647.4", 2147483647, 2147483647},
      {"-5", "-2147483648.4", -5, -2147483647 - 1},
      // A replay's clock passes 2^31 s after some 68 years of simulated time; the collector goes on to 2^53 - 1.
      {"2147483648", "1", 2147483648, 1},
      {"4294967296", "1", 4294967296, 1},
      {"9007199254740991", "1", 9007199254740991, 1},
      {"-9007199254740991", "1", -9007199254740991, 1},
      {"7", "2.5", 7, 3},
      {"7", "-2.5", 7, -3},
      {"7", "0.4999", 7, 0},
      {"7", "1e-05", 7, 0},
      {"7", "1.5e+09", 7, 1500000000},
  };
  for (const auto& c : cases) {
    const auto d = decode(&key, payload("retweet", "x", c.t, c.m));
    ASSERT_TRUE(d.outcome) << d.outcome.failure << " for t " << c.t << ", m " << c.m;
    EXPECT_EQ(d.event.t, c.want_t);
    EXPECT_EQ(d.event.m, c.want_m) << "m " << c.m;
    // A double holds every 32-bit integer exactly, so plain equality is enough here.
    EXPECT_EQ(d.event.source, 2147483647.0);
  }
}

// The decoder does not limit type to tweet and retweet; telling the types apart is left to whoever
// takes the event.
TEST(DecodeEvent, AnyTypeTextIsPassedOn) {
  const std::string key = "1";
  const auto d = decode(&key, payload("quote", "x", "1", "1"));
  ASSERT_TRUE(d.outcome);
  EXPECT_EQ(d.event.type, "quote");
}

TEST(DecodeEvent, UndecodableMessagesSayWhy) {
  // A payload without any defect, so that in the rows using it whole the key alone can cause the
  // failure.
  const std::string good = payload("tweet", "m", "1", "1");
  // One reason covers numbers just past the limit, such as 9007199254740992, and digits too many
  // for 64 bits, such as 18446744073709551616. The latter must not be reported as text that is not
  // an integer.
  const std::string t_out_of_range =
      "\"t\" is out of range: the collector holds times from -(2^53 - 1) to 2^53 - 1 (9007199254740991)";
  struct Case {
    const char* key;  // null: no key
    std::string payload;
    std::string reason;
  } const cases[] = {
      {nullptr, good, "the message has no key"},
      {"", good, "the key is not a decimal number"},
      {"x1", good, "the key is not a decimal number"},
      {"-1", good, "the key is not a decimal number"},
      {" 1", good, "the key is not a decimal number"},
      {"1.5", good, "the key is not a decimal number"},
      {"2147483648", good, "the key does not fit a signed 32-bit integer"},
      {"1", "", "the payload does not start with {\"type\": \""},
      {"1", "garbage", "the payload does not start with {\"type\": \""},
      {"1", "{\"type\":\"tweet\", \"msg\": \"m\"}", "the payload does not start with {\"type\": \""},
      {"1", "{\"type\": \"tweet", "the payload has no \"msg\" right after \"type\""},
      {"1", "{\"type\": \"tweet\", \"text\": \"m\"}", "the payload has no \"msg\" right after \"type\""},
      {"1", good.substr(0, good.size() - 1), "the payload does not end with \"}"},
      {"1", "{\"type\": \"tweet\", \"msg\": \"}", "the payload is truncated after \"msg\""},
      {"1", "{\"type\": \"tweet\", \"msg\": \"m\", \"t\": 1, \"m\": 1, \"tweet_id\": 3\"}",
       "the payload has no \"info\""},
      {"1", "{\"type\": \"tweet\", \"msg\": \"m\", \"t\": 1, \"m\": 1, \"info\": \"c\"}",
       "the payload has no \"tweet_id\""},
      {"1", "{\"type\": \"tweet\", \"msg\": \"m\", \"t\": 1, \"tweet_id\": 3, \"info\": \"c\"}",
       "the payload has no \"m\""},
      {"1", "{\"type\": \"tweet\", \"msg\": \"m\", \"m\": 1, \"tweet_id\": 3, \"info\": \"c\"}",
       "the payload has no \"t\""},
      {"1", payload("tweet", "m", "", "1"), "\"t\" is not a decimal integer"},
      {"1", payload("tweet", "m", "12x", "1"), "\"t\" is not a decimal integer"},
      {"1", payload("tweet", "m", "1.0", "1"), "\"t\" is not a decimal integer"},
      {"1", payload("tweet", "m", "+1", "1"), "\"t\" is not a decimal integer"},
      {"1", payload("tweet", "m", "9007199254740992", "1"), t_out_of_range},
      {"1", payload("tweet", "m", "-9007199254740992", "1"), t_out_of_range},
      {"1", payload("tweet", "m", "9223372036854775807", "1"), t_out_of_range},
      {"1", payload("tweet", "m", "18446744073709551616", "1"), t_out_of_range},
      {"1", payload("tweet", "m", "-99999999999999999999", "1"), t_out_of_range},
      {"1", payload("tweet", "m", "1", ""), "\"m\" is not a finite number"},
      {"1", payload("tweet", "m", "1", "nan"), "\"m\" is not a finite number"},
      {"1", payload("tweet", "m", "1", "-inf"), "\"m\" is not a finite number"},
      {"1", payload("tweet", "m", "1", "1e999"), "\"m\" is not a finite number"},
      {"1", payload("tweet", "m", "1", "2.5x"), "\"m\" is not a finite number"},
      {"1", payload("tweet", "m", "1", "2147483647.5"), "\"m\" does not fit a signed 32-bit integer once rounded"},
      {"1", payload("tweet", "m", "1", "-3e10"), "\"m\" does not fit a signed 32-bit integer once rounded"},
      {"1", payload("tweet", "m", "1", "1", ""), "\"tweet_id\" is not a decimal number"},
      {"1", payload("tweet", "m", "1", "1", "-4"), "\"tweet_id\" is not a decimal number"},
      {"1", payload("tweet", "m", "1", "1", "4 "), "\"tweet_id\" is not a decimal number"},
  };
  for (const auto& c : cases) {
    const std::string key = c.key != nullptr ? c.key : "";
    // The record and the cid start with recognisable values, so a decoder that wrote some fields
    // before it found the error would be caught. The decode helper can't show this, as it starts
    // from a fresh record.
    Tweet event;
    event.type = "before";
    event.t = 99;
    std::string cid = "previous";
    std::optional<std::string_view> key_view;
    if (c.key != nullptr) key_view = key;
    const auto outcome = decode_event(key_view, c.payload, event, cid);
    ASSERT_FALSE(outcome) << "decoded key " << (c.key ? c.key : "(none)") << ", payload " << c.payload;
    EXPECT_EQ(std::string(outcome.failure), c.reason) << "payload " << c.payload;
    EXPECT_EQ(event.type, "before") << "a failed decoding must leave the record alone";
    EXPECT_EQ(event.t, 99);
    EXPECT_EQ(cid, "previous");
  }
}

}  // namespace
}  // namespace virelle
