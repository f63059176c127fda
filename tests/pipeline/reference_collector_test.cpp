// The end-to-end tests' reference of the collector, checked on small hand-worked inputs before it
// judges the real program.
#include "tests/pipeline/reference_collector.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace virelle::pipeline_test {
namespace {

using test_support::ConsumedMessage;

// A tweet event as the generator writes it.
ConsumedMessage event(std::optional<std::string> key, bool first, const std::string& msg, long long t,
                      const std::string& m, int id, int cascade = 0) {
  // The message text goes in unescaped, and the magnitude is passed as text rather than as a
  // number, so that a test can write exactly "1e-05" or "nan" into the payload.
  return {std::move(key),
          "{\"type\": \"" + std::string(first ? "tweet" : "retweet") + "\", \"msg\": \"" + msg + "\", \"t\": " +
              std::to_string(t) + ", \"m\": " + m + ", \"tweet_id\": " + std::to_string(id) +
              ", \"info\": \"cascade=" + std::to_string(cascade) + "\"}",
          0, 0};
}

// Turns the reference's output into messages as if read back from a topic. The tie groups are lost
// on the way, so a comparison can take them only from its expected side.
std::vector<ConsumedMessage> consumed(const std::vector<Published>& published) {
  std::vector<ConsumedMessage> out;
  for (const auto& p : published) out.push_back({p.key, p.payload, 0, 0});
  return out;
}

// Keeps the texts alone; the keys have to be checked separately.
std::vector<std::string> payloads(const std::vector<Published>& published) {
  std::vector<std::string> out;
  for (const auto& p : published) out.push_back(p.payload);
  return out;
}

TEST(ReferenceCollector, DecodesTheGeneratorsTextWhateverTheMessageHolds) {
  // The message imitates the end of an event, with every field that follows a message. A decoder
  // that stopped at the first match would read time 5, identifier 9 and cascade 1 instead of 1500,
  // 17 and 42.
  const std::string tricky = "json end }\"} and \", \"t\": 5, \"m\": 1, \"tweet_id\": 9, \"info\": \"cascade=1\"} more";
  const auto decoded = decode_tweet_event(event("3", true, tricky, 1500, "2.5", 17, 42));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->source, 3);
  EXPECT_EQ(decoded->type, "tweet");
  EXPECT_EQ(decoded->msg, tricky);
  EXPECT_EQ(decoded->t, 1500);
  EXPECT_EQ(decoded->m, 3);  // halves away from zero
  EXPECT_EQ(decoded->cid, "17");
  EXPECT_EQ(decoded->cascade, 42u);

  // 2^31, one more than a signed 32-bit integer holds.
  const auto beyond_32_bits = decode_tweet_event(event("1", true, "time beyond 32 bits", 2147483648LL, "1", 1));
  ASSERT_TRUE(beyond_32_bits);
  EXPECT_EQ(beyond_32_bits->t, 2147483648LL);
  // 2^53 - 1 is the last accepted time; the rejected list below has the next integer, 2^53.
  EXPECT_TRUE(decode_tweet_event(event("1", true, "largest time", 9007199254740991LL, "1", 1)));
  // Each event built here has a single defect, named by its message text, so a wrongly accepted
  // one identifies itself in the failure output. The key 2147483648 is one past the largest 32-bit
  // source number.
  const ConsumedMessage rejected[] = {
      event(std::nullopt, true, "no key", 1, "1", 1),
      event("x", true, "key not a number", 1, "1", 1),
      event("2147483648", true, "key too large", 1, "1", 1),
      event("1", true, "time too large", 9007199254740992LL, "1", 1),
      event("1", true, "magnitude not a number", 1, "nan", 1),
      {"1", "not a tweet event", 0, 0},
  };
  for (const auto& message : rejected) EXPECT_FALSE(decode_tweet_event(message)) << message.payload;
}

// Windows 600 and 1200, termination after 1800, at least 2 events: partials, retirement,
// sources apart, undecodable messages skipped.
TEST(ReferenceCollector, FollowsTheRulesOnAHandWorkedSequence) {
  // Quotes, backslashes, a comma and lookalike fields: the text must come out in the series
  // exactly as it went in.
  const std::string odd = "hello, \\\"world\\\" {\"t\": 1} \", \"m\": 2";
  // Each source has its own clock: source 1's event at 10 comes after source 0's at 700 and is
  // still in time. Identifier 17 is used in both sources and stands for two separate cascades.
  const std::vector<ConsumedMessage> input{
      event("0", true, odd, 0, "2.5", 17),
      event("0", false, "None", 100, "1", 17),
      event("1", true, "other source", 0, "1", 17),
      {"0", "not a tweet event", 0, 0},
      event(std::nullopt, true, "no key", 5, "1", 99),
      event("0", true, "second", 700, "1e-05", 18),
      event("1", false, "None", 10, "1", 17),
      event("0", false, "None", 2000, "1", 18),
      event("x", true, "bad key", 1, "1", 5),
      event("1", true, "third", 3000, "1", 40),
  };
  const auto out = reference_collector(input, {{600, 1200}, 1800, 2});
  // At 700, cascade 17 of source 0 is due for window 600 (0 + 600) but not for 1200. At 2000 it
  // retires first, since 100 + 1800 = 1900, so its 1200 partial is not published although it would
  // be due. Cascade 18 is then due for both windows (700 + 600 and 700 + 1200), and its series
  // lack the retweet at 2000 because partials go out before the event is applied. Source 1's
  // cascade retires at 3000, its end being 10.
  EXPECT_EQ(payloads(out.series),
            (std::vector<std::string>{
                "{\"type\": \"serie\", \"cid\":17,\"msg\":" + odd +
                    ",\"T_obs\":600.000000,\"times\":[0.000000,100.000000],\"magnitudes\":[3.000000,1.000000]}",
                "{\"type\": \"serie\", \"cid\":17,\"msg\":" + odd +
                    ",\"T_obs\":100.000000,\"times\":[0.000000,100.000000],\"magnitudes\":[3.000000,1.000000]}",
                "{\"type\": \"serie\", \"cid\":18,\"msg\":second,\"T_obs\":600.000000,\"times\":[700.000000],"
                "\"magnitudes\":[0.000000]}",
                "{\"type\": \"serie\", \"cid\":18,\"msg\":second,\"T_obs\":1200.000000,\"times\":[700.000000],"
                "\"magnitudes\":[0.000000]}",
                "{\"type\": \"serie\", \"cid\":17,\"msg\":other source,\"T_obs\":10.000000,"
                "\"times\":[0.000000,10.000000],\"magnitudes\":[1.000000,1.000000]}",
            }));
  // The two messages of a cascade have the same text; only the key tells the window. Cascades 18
  // and 40 have none, being still live.
  EXPECT_EQ(payloads(out.sizes),
            (std::vector<std::string>{"{\"type\": \"size\", \"cid\":17,\"n_tot\":2,\"t_end\":100.000000}",
                                      "{\"type\": \"size\", \"cid\":17,\"n_tot\":2,\"t_end\":100.000000}",
                                      "{\"type\": \"size\", \"cid\":17,\"n_tot\":2,\"t_end\":10.000000}",
                                      "{\"type\": \"size\", \"cid\":17,\"n_tot\":2,\"t_end\":10.000000}"}));
  std::vector<std::optional<std::string>> keys;
  for (const auto& p : out.sizes) keys.push_back(p.key);
  EXPECT_EQ(keys, (std::vector<std::optional<std::string>>{"600.000000", "1200.000000", "600.000000", "1200.000000"}));
  for (const auto& p : out.series) EXPECT_FALSE(p.key);
  // The text that is no event, the missing key and the key "x".
  EXPECT_EQ(out.undecodable, 3u);
  ASSERT_EQ(out.open.size(), 2u);
  EXPECT_EQ(out.open[0].cid, "18");
  EXPECT_EQ(out.open[0].events, 2u);
  EXPECT_EQ(out.open[1].source, 1);
  EXPECT_EQ(out.open[1].cid, "40");
}

// Two cascades that end at the same time retire together in either order; a one-event cascade
// is dropped; a retweet after the termination delay forgets its cascade.
TEST(ReferenceCollector, CascadesEndingTogetherMayComeInEitherOrder) {
  // At 5000 the one-event cascade, ending at 3, is dropped, and cascades 1 and 2, both ending at
  // 5, retire together. The retweet at 5001 finds its cascade retired and starts nothing, which
  // leaves cascade 4 alone.
  const std::vector<ConsumedMessage> input{
      event("0", true, "a", 0, "1", 1),    event("0", true, "b", 0, "1", 2),  event("0", true, "lone", 3, "1", 3),
      event("0", false, "a", 5, "1", 1),   event("0", false, "b", 5, "1", 2), event("0", true, "c", 5000, "1", 4),
      event("0", false, "a", 5001, "1", 1),
  };
  const auto out = reference_collector(input, {{}, 1800, 2});
  ASSERT_EQ(out.series.size(), 2u);
  EXPECT_EQ(out.series[0].tie_group, out.series[1].tie_group);
  // Equal numbers are not enough: -1, the default, would be equal too but means no group.
  EXPECT_GE(out.series[0].tie_group, 0);
  EXPECT_TRUE(out.sizes.empty());  // no window, no size message
  ASSERT_EQ(out.open.size(), 1u);
  EXPECT_EQ(out.open[0].cid, "4");

  const auto in_order = consumed(out.series);
  const std::vector<ConsumedMessage> swapped{in_order[1], in_order[0]};
  // Both messages belong to the group, but one stands twice: a tie group frees the order, not the
  // number of times each message appears.
  const std::vector<ConsumedMessage> doubled{in_order[0], in_order[0]};
  EXPECT_EQ(compare_published(out.series, in_order, "series"), "");
  EXPECT_EQ(compare_published(out.series, swapped, "series"), "");
  EXPECT_NE(compare_published(out.series, doubled, "series"), "");
  EXPECT_NE(compare_published(out.series, {in_order[0]}, "series"), "");
  // A beginning may end inside a tie group, with either of its members first.
  EXPECT_EQ(compare_prefix(out.series, {in_order[1]}, "series"), "");
  EXPECT_EQ(compare_prefix(out.series, {}, "series"), "");
  EXPECT_NE(compare_prefix(out.series, {{std::nullopt, "other", 0, 0}}, "series"), "");
  EXPECT_EQ(compare_unordered(out.series, swapped, "series"), "");
  EXPECT_NE(compare_unordered(out.series, doubled, "series").find("1 missing, 1 extra"), std::string::npos);
}

// A cascade's end is the time of its last event, even one earlier than the event before: it
// retires from there, at the first event of its source the termination delay later, whatever
// earlier events of its source said about it.
TEST(ReferenceCollector, ACascadeRetiresFromItsLastEventEvenAnEarlierOne) {
  const std::vector<ConsumedMessage> input{
      event("0", true, "a", 1000, "1", 1),
      event("0", true, "c", 1100, "1", 3),  // alive at every later event: its end stays 1100
      event("0", false, "a", 100, "1", 1),  // a's end goes back to 100
      event("0", true, "b", 1950, "1", 2),  // 1850 after a's end, 950 after its first tweet
  };
  const auto out = reference_collector(input, {{}, 1800, 2});
  ASSERT_EQ(out.series.size(), 1u);
  // The times stay in order of arrival, not sorted, and T_obs is the last event's time even though
  // it lies before the first tweet's.
  EXPECT_EQ(out.series[0].payload, series_text("1", "a", 100, {1000, 100}, {1, 1}));
  ASSERT_EQ(out.open.size(), 2u);
  EXPECT_EQ(out.open[0].cid, "3");
  EXPECT_EQ(out.open[1].cid, "2");
}

TEST(ReferenceCollector, ComparisonsNameTheFirstDifference) {
  // Both have group -1, which does not make them a tie group.
  const std::vector<Published> expected{{std::nullopt, "one", -1}, {"600.000000", "two", -1}};
  EXPECT_EQ(compare_published(expected, {{std::nullopt, "one", 0, 0}, {"600.000000", "two", 0, 1}}, "t"), "");
  // The texts agree and only the key differs, which is enough for a difference. Messages are
  // counted from 0, so "message 1 of 2" is the second.
  EXPECT_EQ(compare_published(expected, {{std::nullopt, "one", 0, 0}, {"1200.000000", "two", 0, 1}}, "t"),
            "t message 1 of 2 differs:\n  expected key 600.000000, two\n  actual   key 1200.000000, two");
  // When one side runs out without an earlier difference, the report gives both counts and the
  // first message left over on the longer side.
  EXPECT_EQ(compare_published(expected, {{std::nullopt, "one", 0, 0}}, "t"),
            "t: 1 messages instead of 2; the next expected one is\n  key 600.000000, two");
  EXPECT_EQ(compare_published({}, {{std::nullopt, "one", 0, 0}}, "t"),
            "t: 1 messages instead of 0; the first extra one is\n  no key, one");
  // A window's order is fixed outside tie groups.
  EXPECT_NE(compare_published(expected, {{"600.000000", "two", 0, 0}, {std::nullopt, "one", 0, 1}}, "t"), "");
}

}  // namespace
}  // namespace virelle::pipeline_test
