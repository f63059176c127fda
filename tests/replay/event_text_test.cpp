// The payload text of a tweet event.

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generator/event_text.hpp"
#include "in_memory_replay.hpp"

namespace virelle {
namespace {

using replay_test::CascadeRange;
using replay_test::VectorTweetIterator;
using TestEvent = Event<VectorTweetIterator>;

// A cascade iterator standing on a chosen record number, so that any cascade number can be rendered.
struct NumberedCascade {
  const CascadeRange* range;
  std::uint32_t number;
  const CascadeRange& operator*() const { return *range; }
  std::uint32_t index() const { return number; }
};

// Tweets of one cascade with chosen fields; `t` is the tweet's own time.
struct OneCascade {
  explicit OneCascade(std::vector<Tweet> cascade_tweets) : tweets(std::move(cascade_tweets)) {
    range = {VectorTweetIterator(&tweets, 0), VectorTweetIterator(&tweets, tweets.size())};
  }
  TestEvent event(std::uint64_t start, std::uint32_t cascade, std::uint32_t id) const {
    EventBase::next_free_idf = id;
    return TestEvent(NumberedCascade{&range, cascade}, start);
  }
  std::vector<Tweet> tweets;
  CascadeRange range;
};

Tweet tweet(std::uint64_t own_t, double m, std::string msg) {
  Tweet result;
  result.t = own_t;
  result.time = static_cast<double>(own_t);
  result.m = m;
  result.msg = std::move(msg);
  return result;
}

// The text through operator<< on a fresh stream; the replay's own renderer must give the same.
std::string render(const TestEvent& event) {
  std::ostringstream out;
  out << event;
  std::string appended = "kept ";
  append_event_text(appended, event);
  EXPECT_EQ(appended, "kept " + out.str()) << "append_event_text differs from operator<<";
  return out.str();
}

TEST(EventText, WorkedExamplesOfOneCascade) {
  const OneCascade cascade({tweet(0, 2.5, "hello world"), tweet(32, 1234567, "None")});
  auto event = cascade.event(1500, 42, 17);
  EXPECT_EQ(render(event),
            R"({"type": "tweet", "msg": "hello world", "t": 1500, "m": 2.5, "tweet_id": 17, "info": "cascade=42"})");
  ++event;
  // Six significant digits would write 1.23457e+06, which reads back as another magnitude.
  EXPECT_EQ(render(event),
            R"({"type": "retweet", "msg": "None", "t": 1532, "m": 1234567, "tweet_id": 17, "info": "cascade=42"})");
}

// The magnitude reads back as the one read from the tweets file: as six significant digits wrote it wherever these
// are enough, with all the digits it needs otherwise (follower counts of a million and more are common).
TEST(EventText, MagnitudesReadBackAsTheValuesRead) {
  const struct {
    double m;
    const char* text;
  } cases[] = {
      {123456789, "123456789"}, {1e6, "1e+06"},    {0.1, "0.1"},           {1.5, "1.5"},
      {100, "100"},             {2147483647, "2147483647"}, {1000001, "1000001"}, {0.1234567, "0.1234567"},
      {1e21, "1e+21"},          {1.2345678e21, "1.2345678e+21"}, {1e-5, "1e-05"},  {1.234567e-7, "1.234567e-07"},
  };
  for (const auto& c : cases) {
    const OneCascade cascade({tweet(0, c.m, "x")});
    EXPECT_EQ(render(cascade.event(7, 1, 2)), std::string(R"({"type": "tweet", "msg": "x", "t": 7, "m": )") + c.text +
                                                  R"(, "tweet_id": 2, "info": "cascade=1"})");
  }
}

TEST(EventText, NumberFormsAndMessagesAsWritten) {
  struct Case {
    const char* what;
    Tweet tweet;
    std::uint64_t start;
    std::uint32_t cascade;
    std::uint32_t id;
    const char* expected;
  };
  const Case cases[] = {
      {"whole magnitude", tweet(0, 1000, "x"), 0, 0, 0,
       R"({"type": "tweet", "msg": "x", "t": 0, "m": 1000, "tweet_id": 0, "info": "cascade=0"})"},
      {"small magnitude", tweet(1, 0.00001, "x"), 0, 1, 2,
       R"({"type": "tweet", "msg": "x", "t": 1, "m": 1e-05, "tweet_id": 2, "info": "cascade=1"})"},
      {"tenth", tweet(0, 0.1, "x"), 5, 3, 4,
       R"({"type": "tweet", "msg": "x", "t": 5, "m": 0.1, "tweet_id": 4, "info": "cascade=3"})"},
      {"negative magnitude", tweet(0, -3.25, "x"), 0, 0, 0,
       R"({"type": "tweet", "msg": "x", "t": 0, "m": -3.25, "tweet_id": 0, "info": "cascade=0"})"},
      {"empty message", tweet(0, 1, ""), 0, 0, 0,
       R"({"type": "tweet", "msg": "", "t": 0, "m": 1, "tweet_id": 0, "info": "cascade=0"})"},
      {"no escaping", tweet(0, 1, R"(say "hi" \ ,)"), 0, 0, 0,
       R"({"type": "tweet", "msg": "say "hi" \ ,", "t": 0, "m": 1, "tweet_id": 0, "info": "cascade=0"})"},
      {"largest identifier", tweet(0, 1, "x"), 0, 7, 4294967295u,
       R"({"type": "tweet", "msg": "x", "t": 0, "m": 1, "tweet_id": 4294967295, "info": "cascade=7"})"},
      {"large time and cascade", tweet(1, 1, "x"), 10000000000ULL, 4294967295u, 9,
       R"({"type": "tweet", "msg": "x", "t": 10000000001, "m": 1, "tweet_id": 9, "info": "cascade=4294967295"})"},
      {"not finite", tweet(0, std::numeric_limits<double>::infinity(), "x"), 0, 0, 0,
       R"({"type": "tweet", "msg": "x", "t": 0, "m": inf, "tweet_id": 0, "info": "cascade=0"})"},
  };
  for (const auto& c : cases) {
    const OneCascade cascade({c.tweet});
    EXPECT_EQ(render(cascade.event(c.start, c.cascade, c.id)), c.expected) << c.what;
  }
}

// Magnitudes of every form, rendered by both writers.
TEST(EventText, RendererAgreesWithTheStreamOnMagnitudes) {
  const double magnitudes[] = {0,        -0.0,      1,         12345.6,  123456,   1234567,   999999.5,
                               0.000123, 1.5e-300, 4.9e-324,  1e300,    -2.5e10,  123456789012.0,
                               std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::infinity()};
  for (const double m : magnitudes) {
    const OneCascade cascade({tweet(3, m, "m")});
    render(cascade.event(18446744073709551615ULL, 1, 2));  // the time wraps around like the stream's copy
  }
}

TEST(EventText, WritesNoLineEndAndChains) {
  const OneCascade cascade({tweet(0, 1, "a")});
  const auto event = cascade.event(0, 0, 0);
  std::ostringstream out;
  out << event << "|" << event;
  const auto one = render(event);
  EXPECT_EQ(out.str(), one + "|" + one);
  EXPECT_EQ(one.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace virelle
