// The collector program on the real broker that `./run test` starts: results too large for a
// message, and a collector fenced by another with its transactional id.
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.hpp"
#include "tests/support/kafka_admin.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/topic_io.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::OutgoingMessage;
using test_support::ReadLimits;
using test_support::unique_topic_name;

const std::string collector_program = VIRELLE_COLLECTOR_PATH;

OutgoingMessage tweet_event(const std::string& key, bool first, int t, int tweet_id) {
  return {key, "{\"type\": \"" + std::string(first ? "tweet" : "retweet") + "\", \"msg\": \"m\", \"t\": " +
                   std::to_string(t) + ", \"m\": 1, \"tweet_id\": " + std::to_string(tweet_id) +
                   ", \"info\": \"cascade=" + std::to_string(tweet_id) + "\"}"};
}

class CollectorOnRealBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto address = test_support::real_kafka_bootstrap();
    if (!address) GTEST_SKIP() << test_support::kafka_bootstrap_variable << " is not set (./run test sets it)";
    bootstrap = *address;
    input = unique_topic_name("big-tweets");
    series = unique_topic_name("big-series");
    sizes = unique_topic_name("big-sizes");
    group = unique_topic_name("big-collector");
    test_support::create_topic(bootstrap, input, 1);
  }

  std::string config(const std::string& extra) {
    return dir.write("collector-" + std::to_string(++configs) + ".ini",
                     "[kafka]\nbrokers=" + bootstrap + "\n[topic]\nin=" + input + "\nout_series=" + series +
                         "\nout_properties=" + sizes +
                         "\n[times]\nobservation=60\nterminated=1000\n[cascade]\nmin_cascade_size=2\n"
                         "[consumerConfig]\noffset_reset=earliest\ngroup_id=" +
                         group + "\nsession.timeout.ms=6000\n" + extra);
  }

  std::string bootstrap, input, series, sizes, group;
  test_support::TempDir dir;
  int configs = 0;
};

// One cascade of 100,000 events, then a small one: the big cascade's final series is published
// (compressed) or reported as refused for its size, and either way the small cascade after it is
// published: one cascade never stops the collector.
TEST_F(CollectorOnRealBroker, AnOversizedResultIsPublishedOrReportedAndTheCollectorGoesOn) {
  std::vector<OutgoingMessage> stream{tweet_event("0", true, 0, 1)};
  for (int t = 1; t < 100'000; ++t) stream.push_back(tweet_event("0", false, t, 1));
  stream.push_back(tweet_event("0", true, 200'000, 2));  // retires cascade 1
  stream.push_back(tweet_event("0", false, 200'001, 2));
  stream.push_back(tweet_event("0", true, 300'000, 3));  // retires cascade 2
  test_support::produce_messages(bootstrap, input, stream, 120s);

  const std::string exactly_once = "[processing]\nguarantee=exactly_once\ntransactional_id=" + group + "-eos\n";
  const struct {
    const char* name;
    std::string settings;
    std::string topic_limit;  // max.message.bytes of the series topic; empty: the broker's default
    bool must_be_refused;
  } cases[] = {
      {"at least once, default limits", "", "", false},
      {"exactly once, default limits", exactly_once, "", false},
      {"at least once, a 200 kB producer limit", "[producerConfig]\nmessage.max.bytes=200000\n", "", true},
      {"at least once, a 50 kB topic limit", "", "50000", true},
      // The broker refuses the result inside a transaction: the transaction is aborted, the state
      // rebuilt, and the result reported the second time round.
      {"exactly once, a 50 kB topic limit", exactly_once, "50000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    series = unique_topic_name("big-series");
    sizes = unique_topic_name("big-sizes");
    group = unique_topic_name("big-collector");
    if (!c.topic_limit.empty()) test_support::create_topic(bootstrap, series, 1, {{"max.message.bytes", c.topic_limit}});
    ChildProcess collector(collector_program, {config(c.settings)});
    // The small cascade's final series is the last result: its arrival shows the collector went on.
    const std::string small_final = "\"cid\":2,\"msg\":m,\"T_obs\":200001.000000";
    std::vector<test_support::ConsumedMessage> published;
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    bool small_seen = false;
    while (!small_seen && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(collector.running()) << collector.standardError();
      published = test_support::read_topic(bootstrap, series, ReadLimits{SIZE_MAX, 3s, 60s});
      for (const auto& m : published) small_seen = small_seen || m.payload.find(small_final) != std::string::npos;
    }
    ASSERT_TRUE(small_seen) << "the cascade after the big one was not published: " << collector.standardError();
    collector.signal(SIGTERM);
    ASSERT_EQ(collector.waitFor(60s), 0) << collector.standardError();

    bool big_published = false;
    for (const auto& m : published)
      big_published = big_published || (m.payload.find("\"cid\":1,") != std::string::npos &&
                                         m.payload.find("\"T_obs\":99999.000000") != std::string::npos);
    const bool big_reported = collector.standardError().find("collector: result refused for its size: topic \"" +
                                                             series + "\", cascade 1, ") != std::string::npos;
    std::cout << c.name << ": the big cascade's final series was " << (big_published ? "published" : "")
              << (big_reported ? "reported as refused" : "") << "\n";
    EXPECT_NE(big_published, big_reported) << collector.standardError();
    std::size_t small_finals = 0;
    for (const auto& m : published) small_finals += m.payload.find(small_final) != std::string::npos ? 1 : 0;
    EXPECT_EQ(small_finals, 1u) << "the small cascade's final series, once";
    if (c.must_be_refused) {
      EXPECT_TRUE(big_reported) << collector.standardError();
    }
  }
}

// In the exactly-once mode an aborted transaction is done again from the last commit; the status
// counts only what was committed: every input message once, and the results that read_committed
// readers see, with nothing of the aborted try. The first
// cascade's final series (150,000 events with random magnitudes, megabytes even compressed) is
// larger than the broker takes but not than the client does: the transaction that carries it
// aborts, and in the second try the series is reported as refused.
TEST_F(CollectorOnRealBroker, ExactlyOnceCountsOnlyCommittedWork) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> magnitude(0, 2'000'000'000);
  const auto event = [&](bool first, int t, int tweet_id) {
    return OutgoingMessage{"0", "{\"type\": \"" + std::string(first ? "tweet" : "retweet") +
                                    "\", \"msg\": \"m\", \"t\": " + std::to_string(t) +
                                    ", \"m\": " + std::to_string(magnitude(random)) +
                                    ", \"tweet_id\": " + std::to_string(tweet_id) + ", \"info\": \"\"}"};
  };
  std::vector<OutgoingMessage> stream{event(true, 0, 1)};
  for (int t = 1; t < 150'000; ++t) stream.push_back(event(false, t, 1));  // a partial series at t = 60
  stream.push_back(event(true, 300'000, 2));  // retires cascade 1: its final series is refused
  stream.push_back(event(false, 300'001, 2));
  stream.push_back(event(true, 400'000, 3));  // retires cascade 2
  test_support::produce_messages(bootstrap, input, stream, 180s);

  ChildProcess collector(collector_program,
                         {config("[processing]\nguarantee=exactly_once\ntransactional_id=" + group + "-eos\n")});
  const std::string cascade_2_final = "\"cid\":2,\"msg\":m,\"T_obs\":300001.000000";
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(collector.running()) << collector.standardError();
    for (const auto& m : test_support::read_topic(bootstrap, series, ReadLimits{SIZE_MAX, 3s, 60s}))
      done = done || m.payload.find(cascade_2_final) != std::string::npos;
  }
  ASSERT_TRUE(done) << collector.standardError();
  // Once the statistics show every message read, the exit line's lag is 0.
  while (collector.standardError().find("collector: caught up") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << collector.standardError();
    std::this_thread::sleep_for(100ms);
  }
  collector.signal(SIGTERM);
  ASSERT_EQ(collector.waitFor(60s), 0) << collector.standardError();
  const std::string standard_error = collector.standardError();
  ASSERT_NE(standard_error.find("collector: transaction aborted ("), std::string::npos)
      << "the broker took the big series: nothing was aborted, the test shows nothing\n" << standard_error;

  const std::string exit_line =
      "collector: at exit, since this start: 150003 events read, 0 skipped; 1 cascades open; published: 1 partial "
      "series (1 at 60 s), 1 final series, 2 size messages; 0 cascades over below min_cascade_size; retweets "
      "ignored: 0 after their cascade was judged over, 0 of an unknown cascade; lag: partition 0: 0\n";
  EXPECT_TRUE(standard_error.ends_with(exit_line)) << standard_error;
  EXPECT_NE(standard_error.find("collector: result refused for its size: topic \"" + series + "\", cascade 1, "),
            std::string::npos)
      << standard_error;
  // The same as the group committed and as read_committed readers see: the partial series of
  // cascade 1, the final series of cascade 2, one size message for each.
  EXPECT_EQ(test_support::committed_offset(bootstrap, group, input, 0), 150'003);
  EXPECT_EQ(test_support::read_topic(bootstrap, series, ReadLimits{SIZE_MAX, 3s, 60s}).size(), 2u);
  EXPECT_EQ(test_support::read_topic(bootstrap, sizes, ReadLimits{SIZE_MAX, 3s, 60s}).size(), 2u);
}

// A second collector started with the first one's transactional id (a restart on another
// terminal, say) fences the first: the first exits with a message that says so, leaving the group
// on its way out, and the second is then alone in the group without waiting for the first one's
// session to expire (5 min here, far longer than the test waits for the group to settle). Each
// collector has a client id of its own, which tells whose member the group holds.
TEST_F(CollectorOnRealBroker, AFencedCollectorExitsSayingSoAndLeavesTheGroupAtOnce) {
  const auto settings = [&](const std::string& client_id) {
    // Its own group instance id, as on another machine: the transactional id fences it.
    return "[consumerConfig]\nsession.timeout.ms=300000\nclient.id=" + client_id + "\ngroup.instance.id=" +
           client_id + "\n[processing]\nguarantee=exactly_once\ntransactional_id=" + group + "-same\n";
  };
  test_support::produce_messages(bootstrap, input, {tweet_event("0", true, 0, 1)});
  ChildProcess first(collector_program, {config(settings("first-collector"))});
  test_support::wait_for_stable_group(bootstrap, group, 1, 1);

  ChildProcess second(collector_program, {config(settings("second-collector"))});
  // Input that keeps the first one committing transactions, so that it meets the fence.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  int t = 1;
  while (first.running() && std::chrono::steady_clock::now() < deadline) {
    test_support::produce_messages(bootstrap, input, {tweet_event("0", false, t++, 1)});
    std::this_thread::sleep_for(200ms);
  }
  const auto status = first.waitFor(1s);
  ASSERT_TRUE(status.has_value()) << "the first collector was not fenced: " << first.standardError();
  EXPECT_EQ(*status, 1);
  EXPECT_NE(first.standardError().find("transactional id"), std::string::npos) << first.standardError();
  const auto exited = std::chrono::steady_clock::now();
  std::cout << "the first collector said: " << first.standardError() << "\n";
  // The second one alone in the group, holding the partition: a group that kept the first one's
  // member would hold it until its session expires.
  const auto settle_deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    std::string seen;
    try {
      const auto description = test_support::describe_group(bootstrap, group);
      if (description.state == "Stable" && description.members.size() == 1 &&
          description.members[0].client_id == "second-collector" && description.members[0].partitions.size() == 1)
        break;
      seen = description.state + " with member(s)";
      for (const auto& member : description.members) seen += " " + member.client_id;
    } catch (const std::runtime_error& error) {
      seen = error.what();  // the coordinator busy with the group
    }
    ASSERT_LT(std::chrono::steady_clock::now(), settle_deadline)
        << "the group did not settle with the second collector alone in 120 s; last seen: " << seen;
    std::this_thread::sleep_for(250ms);
  }
  const auto handover = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - exited);
  std::cout << "the second collector was alone in the group " << handover.count() << " ms after the first exited\n";
  ASSERT_TRUE(second.running()) << second.standardError();
  second.signal(SIGTERM);
  EXPECT_EQ(second.waitFor(60s), 0) << second.standardError();
}

// The exactly-once mode keeps the state of input partition p in partition p of its state topic: a
// state topic with fewer partitions, or an input topic that does not exist, stops it at the start
// with a message saying so.
TEST_F(CollectorOnRealBroker, ExactlyOnceRefusesAStateTopicWithTooFewPartitionsOrNoInputTopic) {
  const std::string wide_input = unique_topic_name("wide-tweets");
  test_support::create_topic(bootstrap, wide_input, 3);
  const std::string narrow_state = unique_topic_name("narrow-state");
  test_support::create_topic(bootstrap, narrow_state, 2);
  const struct {
    std::string input, expected;
  } cases[] = {
      {wide_input, "state topic \"" + narrow_state + "\" has 2 partitions, fewer than the 3 of input topic \"" +
                       wide_input + "\""},
      {unique_topic_name("absent-tweets"), "\" does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    input = c.input;
    ChildProcess collector(collector_program, {config("[processing]\nguarantee=exactly_once\nstate_topic=" +
                                                      narrow_state + "\n")});
    ASSERT_EQ(collector.waitFor(60s), 1) << collector.standardError();
    EXPECT_NE(collector.standardError().find(c.expected), std::string::npos) << collector.standardError();
  }
}

// A state topic that deletes old records would lose the state of cascades that stay quiet long
// enough: the exactly-once mode refuses one whose cleanup.policy is not exactly "compact", naming the
// topic and its policy.
TEST_F(CollectorOnRealBroker, ExactlyOnceRefusesAStateTopicThatIsNotCompacted) {
  input = unique_topic_name("tweets");
  test_support::create_topic(bootstrap, input, 1);
  for (const std::string policy : {"delete", "compact,delete"}) {
    SCOPED_TRACE(policy);
    const std::string state = unique_topic_name("deleting-state");
    test_support::create_topic(bootstrap, state, 1, {{"cleanup.policy", policy}});
    ChildProcess collector(collector_program,
                           {config("[processing]\nguarantee=exactly_once\nstate_topic=" + state + "\n")});
    ASSERT_EQ(collector.waitFor(60s), 1) << collector.standardError();
    EXPECT_NE(collector.standardError().find("state topic \"" + state + "\" has cleanup.policy \"" + policy +
                                             "\", not \"compact\""),
              std::string::npos)
        << collector.standardError();
  }
}

// Two collectors of one group started with the same group instance id (the default, on one
// machine): the group takes the second for a restart of the first and fences the first, which
// exits saying so and how to avoid it, instead of sitting without partitions.
TEST_F(CollectorOnRealBroker, ACollectorFencedByTheSameGroupInstanceIdExitsSayingSo) {
  const std::string file = config("");
  ChildProcess first(collector_program, {file});
  test_support::wait_for_stable_group(bootstrap, group, 1, 1);
  ChildProcess second(collector_program, {file});
  const auto status = first.waitFor(60s);
  ASSERT_TRUE(status.has_value()) << "the first collector was not fenced: " << first.standardError();
  EXPECT_EQ(*status, 1) << first.standardError();
  EXPECT_NE(first.standardError().find("this collector has been fenced by another one that joined group \"" + group +
                                       "\" with the same group.instance.id"),
            std::string::npos)
      << first.standardError();
  EXPECT_TRUE(second.running()) << second.standardError();
  second.signal(SIGTERM);
  EXPECT_EQ(second.waitFor(60s), 0) << second.standardError();
}

// Neither mode waits in a group for a topic that is not there: both refuse at the start, naming
// the topic and how to create it. (On the real broker: the embedded one creates any topic asked
// for by name.)
TEST_F(CollectorOnRealBroker, BothModesRefuseAMissingInputTopicSayingHowToCreateIt) {
  input = unique_topic_name("missing");
  for (const std::string guarantee : {"at_least_once", "exactly_once"}) {
    SCOPED_TRACE(guarantee);
    ChildProcess collector(collector_program,
                           {config("[processing]\nguarantee=" + guarantee + "\ntransactional_id=" + group + "-" +
                                   guarantee + "\n")});
    EXPECT_EQ(collector.waitFor(60s), 1) << collector.standardError();
    const std::string errors = collector.standardError();
    EXPECT_NE(errors.find(collector_program + ": input topic \"" + input + "\" does not exist on brokers " +
                          bootstrap + ": create it before starting the collector"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("scripts/kafka create-topic " + input), std::string::npos) << errors;
  }
  EXPECT_THROW(test_support::partition_states(bootstrap, input), std::runtime_error) << "asking for it created it";
}

}  // namespace
}  // namespace virelle
