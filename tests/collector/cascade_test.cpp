// The cascade record, its published texts and its order in the heap.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/fixed_text.hpp"
#include "tweetCascade.hpp"

namespace virelle {
namespace {

// `source` is always 0 here, and "None" stands in for the message where a test does not care about
// it.
Tweet event(std::string type, std::int64_t t, std::int32_t m, std::string msg = "None") {
  Tweet tweet;
  tweet.type = std::move(type);
  tweet.source = 0;
  tweet.msg = std::move(msg);
  tweet.t = t;
  tweet.m = m;
  return tweet;
}

TEST(FixedText, MatchesPrintfPercentF) {
  // 0.0078125 and 0.0234375 are exact in binary and lie halfway between two six-decimal texts, so
  // they test how ties are rounded. With ties going to the even digit they give 0.007812 and
  // 0.023438. The negative zero must keep its sign.
  const double values[] = {0.0,     -0.0,      600.0,     3.0,       -5.0,     0.1,       1.0 / 3.0,
                           1e-7,    0.0078125, 0.0234375, -0.0078125, 2.5e-7, 123.4567895, 1e20,
                           -1e300,  2147483647.0, -2147483648.0, 1.0e-300,
                           // Around the end of the integer path, 2^53, and past it.
                           9007199254740991.0, -9007199254740991.0, 9007199254740992.0, -9007199254740992.0,
                           9007199254740994.0, 4503599627370495.5, -0.5, 1e16, 9.3e18, -9.3e18};
  for (const double value : values) {
    // The longest text is that of -1e300: a sign, 301 digits, the point and six decimals, 309
    // characters in all.
    char expected[400];
    std::snprintf(expected, sizeof expected, "%f", value);
    EXPECT_EQ(fixed_text(value), expected) << "value " << value;
  }
}

TEST(TweetCascade, ConstructionKeepsTheCreatingEvent) {
  const tweetCascade cascade("42", event("tweet", 100, 3, "hello"), 1800);
  EXPECT_EQ(cascade.cid, "42");
  EXPECT_EQ(cascade.msg, "hello");
  EXPECT_EQ(cascade.times, std::vector<double>{100});
  EXPECT_EQ(cascade.magnitudes, std::vector<double>{3});
  EXPECT_EQ(cascade.t_end, 100);
  // `terminated` holds the delay as it was passed in, not a moment: it is not added to the event's
  // time.
  EXPECT_EQ(cascade.terminated, 1800);
}

TEST(TweetCascade, SeriesTextOfTheWorkedExample) {
  tweetCascade cascade("42", event("tweet", 100, 3, "hello"), 1800);
  cascade.update(event("retweet", 160, 1, "ignored"));
  // The id and the message stand without quotes, and T_obs is the argument, unrelated to the times
  // of the events.
  EXPECT_EQ(cascade.toSeries(600),
            "{\"type\": \"serie\", \"cid\":42,\"msg\":hello,\"T_obs\":600.000000,"
            "\"times\":[100.000000,160.000000],\"magnitudes\":[3.000000,1.000000]}");
  EXPECT_EQ(cascade.msg, "hello") << "only the creating event's message is kept";
}

TEST(TweetCascade, SingleEventSeriesHasOneElementLists) {
  const tweetCascade cascade("7", event("tweet", 0, 1), 10);
  EXPECT_EQ(cascade.toSeries(0),
            "{\"type\": \"serie\", \"cid\":7,\"msg\":None,\"T_obs\":0.000000,"
            "\"times\":[0.000000],\"magnitudes\":[1.000000]}");
}

TEST(TweetCascade, SizeTextCountsEventsAsPlainInteger) {
  tweetCascade cascade("42", event("tweet", 100, 3), 1800);
  cascade.update(event("retweet", 160, 1));
  cascade.update(event("retweet", 170, 1));
  // n_tot is the number of events, 3, and not the sum of their magnitudes, which would be 5.
  EXPECT_EQ(cascade.toSize(), "{\"type\": \"size\", \"cid\":42,\"n_tot\":3,\"t_end\":170.000000}");
}

// Quotes, commas, braces and a backslash must come out byte for byte, so a reader of these texts
// cannot count on them being valid JSON.
TEST(TweetCascade, IdAndMessageAreCopiedUnescaped) {
  const std::string odd = "a, \"b\" {c} \\n";
  const tweetCascade cascade(odd, event("tweet", 1, 1, odd), 10);
  EXPECT_EQ(cascade.toSeries(5), "{\"type\": \"serie\", \"cid\":" + odd + ",\"msg\":" + odd +
                                     ",\"T_obs\":5.000000,\"times\":[1.000000],\"magnitudes\":[1.000000]}");
  EXPECT_EQ(cascade.toSize(), "{\"type\": \"size\", \"cid\":" + odd + ",\"n_tot\":1,\"t_end\":1.000000}");
}

TEST(TweetCascade, NegativeNumbersKeepTheirSign) {
  const tweetCascade cascade("1", event("tweet", -20, -3), 10);
  EXPECT_EQ(cascade.toSeries(-600),
            "{\"type\": \"serie\", \"cid\":1,\"msg\":None,\"T_obs\":-600.000000,"
            "\"times\":[-20.000000],\"magnitudes\":[-3.000000]}");
}

TEST(TweetCascade, TimesBeyond32BitsAreKeptAndPrintedExactly) {
  // 2147483648 is 2^31, one more than a signed 32-bit integer holds. The largest time, 2^53 - 1,
  // is still exact as a double, so neighbouring seconds print differently.
  tweetCascade cascade("9", event("tweet", 2147483648, 1), 1800);
  cascade.update(event("retweet", largest_event_time - 1, 2));
  cascade.update(event("retweet", largest_event_time, 3));
  EXPECT_EQ(cascade.toSeries(600),
            "{\"type\": \"serie\", \"cid\":9,\"msg\":None,\"T_obs\":600.000000,"
            "\"times\":[2147483648.000000,9007199254740990.000000,9007199254740991.000000],"
            "\"magnitudes\":[1.000000,2.000000,3.000000]}");
  EXPECT_EQ(cascade.toSize(), "{\"type\": \"size\", \"cid\":9,\"n_tot\":3,\"t_end\":9007199254740991.000000}");
  // One second after t_end is still told apart from t_end itself.
  tweetCascade ending("9", event("tweet", largest_event_time - 1, 1), 1);
  // With a delay of 1, an event at t_end itself is 0 seconds late and passes, while one a second
  // later reaches the delay and does not.
  EXPECT_TRUE(ending.isAlive(event("retweet", largest_event_time - 1, 1)));
  EXPECT_FALSE(ending.isAlive(event("retweet", largest_event_time, 1)));
}

// The delay runs from t_end, here 100: 1899 is 1799 seconds later and still alive, 1900 is exactly
// 1800 later and no longer is. Events before t_end count as alive however early they are.
TEST(TweetCascade, AliveStrictlyBeforeTheTerminationDelay) {
  const tweetCascade cascade("1", event("tweet", 100, 1), 1800);
  struct Case {
    std::int32_t t;
    bool alive;
  } const cases[] = {{1900, false}, {1899, true}, {5000, false}, {100, true}, {50, true}, {-100000, true}};
  for (const auto& c : cases) EXPECT_EQ(cascade.isAlive(event("retweet", c.t, 1)), c.alive) << "t = " << c.t;
}

// t_end follows the event that arrived last, not the latest time: after 300 and then 250 it is
// 250. The lists keep the order of arrival and are not sorted.
TEST(TweetCascade, EarlierEventMovesEndBack) {
  tweetCascade cascade("1", event("tweet", 100, 1), 1800);
  cascade.update(event("retweet", 300, 2));
  cascade.update(event("retweet", 250, 4));
  EXPECT_EQ(cascade.t_end, 250);
  EXPECT_EQ(cascade.times, (std::vector<double>{100, 300, 250}));
  EXPECT_EQ(cascade.magnitudes, (std::vector<double>{1, 2, 4}));
}

TEST(TweetCascade, SeriesGrowWithoutDoubling) {
  tweetCascade cascade("1", event("tweet", 0, 1), 1800);
  for (int t = 1; t < 10; ++t) cascade.update(event("retweet", t, 1));
  ASSERT_EQ(cascade.times.size(), 10u);
  // Ten elements may have room for one more at most. Growth by doubling from a single element
  // would have ended at a capacity of 16.
  EXPECT_LE(cascade.times.capacity(), 11u);
  EXPECT_LE(cascade.magnitudes.capacity(), 11u);
}

TEST(RefCascadeComparator, HeapTopIsTheEarliestEnd) {
  cascade_heap heap;
  const std::int32_t ends[] = {500, 100, 300, 200, 400};
  for (const auto t : ends) {
    auto cascade = std::make_shared<tweetCascade>(std::to_string(t), event("tweet", t, 1), 10);
    // The handle is kept in the cascade so that the heap can later be told which of its elements
    // changed.
    cascade->handle = heap.push(cascade);
  }
  // Extending the earliest cascade past the others moves it to the bottom.
  const auto first = heap.top();
  first->update(event("retweet", 600, 1));
  // The heap does not notice a changed t_end by itself. Its order holds again only after this
  // update, so it has to come before the next top or pop.
  heap.update(first->handle, first);

  std::vector<std::string> order;
  while (!heap.empty()) {
    order.push_back(heap.top()->cid);
    heap.pop();
  }
  // Each id is the cascade's first end, so "100", whose end is now 600, comes out last.
  EXPECT_EQ(order, (std::vector<std::string>{"200", "300", "400", "500", "100"}));
}

TEST(RefCascadeComparator, ComparesEnds) {
  const auto early = std::make_shared<tweetCascade>("a", event("tweet", 1, 1), 10);
  const auto late = std::make_shared<tweetCascade>("b", event("tweet", 2, 1), 10);
  const ref_cascade_comparator compare;
  // True means that the first argument ranks lower. The heap puts its highest element on top, so
  // ranking later ends lower brings the earliest end there.
  EXPECT_TRUE(compare(late, early));
  EXPECT_FALSE(compare(early, late));
  // A cascade must not rank below itself: the heap needs a strict ordering, in which equal ends
  // give false.
  EXPECT_FALSE(compare(early, early));
}

}  // namespace
}  // namespace virelle
