// The generator and the collector against a real broker that fails: down when they start, and
// stopped then started again part-way through a replay. Each test runs a broker of its own
// (scripts/kafka on free ports) so that it can stop it; like the other tests labelled "kafka" they
// run only when VIRELLE_KAFKA_BOOTSTRAP is set (`./run test` sets it).
//
// Delivery is exactly once per producer: the generator's producer is idempotent, so the client may
// retry a send whose acknowledgement was lost without the broker storing the tweet twice or out of
// order. The tests check that every tweet is there once.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hardening/real_broker.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/kafka_admin.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/topic_io.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using hardening::RealBroker;
using test_support::ChildProcess;
using test_support::TempDir;

const std::string generator_program = VIRELLE_GENERATOR_PATH;
const std::string collector_program = VIRELLE_COLLECTOR_PATH;

// A data set of `cascades` cascades of three tweets, `spacing` seconds apart, with the messages
// "c<k>-<j>"; the generator's parameters for it; the collector's configuration.
class Pipeline {
 public:
  Pipeline(const TempDir& dir, const std::string& bootstrap, int cascades, int spacing, double acceleration)
      : topic(test_support::unique_topic_name("fault-tweets")),
        series_topic(test_support::unique_topic_name("fault-series")),
        sizes_topic(test_support::unique_topic_name("fault-sizes")),
        group(test_support::unique_topic_name("fault-collector")) {
    std::ofstream tweets(dir.file("tweets.csv"));
    std::ofstream lines(dir.file("cascades.csv"));
    tweets << "time,magnitude,info\n";
    lines << "first,last\n";
    for (int k = 0; k < cascades; ++k) {
      for (int j = 0; j < 3; ++j) {
        const std::string msg = "c" + std::to_string(k) + "-" + std::to_string(j);
        tweets << j * spacing << "," << 1 + j << "," << msg << "\n";
        expected_messages.push_back(msg);
      }
      lines << 3 * k + 1 << "," << 3 * k + 3 << "\n";
    }
    std::ofstream(dir.file("generator.params"))
        << "tweets_path " << dir.file("tweets.csv") << "\ncascades_path " << dir.file("cascades.csv")
        << "\ntweets_index_path " << dir.file("tweets.idx") << "\ncascades_index_path " << dir.file("cascades.idx")
        << "\ncascade_random_start_time_range 1\nmax_number_of_cascades 2\nnumber_of_threads 2\n"
        << "time_acceleration_factor " << acceleration << "\nkafka_topic " << topic << "\nkafka_brokers "
        << bootstrap << "\n";
    std::ofstream(dir.file("collector.ini"))
        << "[kafka]\nbrokers=" << bootstrap << "\n[topic]\nin=" << topic << "\nout_series=" << series_topic
        << "\nout_properties=" << sizes_topic << "\n[times]\nobservation=600\nterminated=1000\n"
        << "[cascade]\nmin_cascade_size=1\n[consumerConfig]\noffset_reset=earliest\ngroup_id=" << group << "\n"
        // A broker restart on a loaded machine may take longer than the client's default session (45 s):
        // the collector stays a member of its group across it instead of rejoining after the test's reads.
        << "session.timeout.ms=120000\n";
    generator_params = dir.file("generator.params");
    collector_config = dir.file("collector.ini");
  }

  std::string topic, series_topic, sizes_topic, group;
  std::string generator_params, collector_config;
  std::vector<std::string> expected_messages;
};

// How many times each expected message stands in the topic; messages not expected are failures.
struct Delivery {
  std::map<std::string, int> copies;
  int missing = 0;
  int duplicates = 0;
};

Delivery delivery_of(const std::string& bootstrap, const Pipeline& pipeline) {
  test_support::ReadLimits limits;
  limits.idle = 5s;
  limits.overall = 120s;
  const auto messages = test_support::read_topic(bootstrap, pipeline.topic, limits);
  static const std::regex msg_field(R"re("msg": "([^"]*)")re");
  Delivery delivery;
  for (const auto& expected : pipeline.expected_messages) delivery.copies[expected] = 0;
  for (const auto& message : messages) {
    std::smatch match;
    if (!std::regex_search(message.payload, match, msg_field) || !delivery.copies.contains(match[1])) {
      ADD_FAILURE() << "unexpected message: " << message.payload;
      continue;
    }
    ++delivery.copies[match[1]];
  }
  for (const auto& [msg, copies] : delivery.copies) {
    if (copies == 0) ++delivery.missing;
    if (copies > 1) delivery.duplicates += copies - 1;
  }
  return delivery;
}

// Three events of source 7 (no generator worker has that number): cascade 900001 of two events,
// then an event 100000 s later, which ends it, so the collector posts its final series and sizes.
void send_markers(const std::string& bootstrap, const std::string& topic) {
  const auto event = [](bool first, int t, int id) {
    return test_support::OutgoingMessage{
        "7", "{\"type\": \"" + std::string(first ? "tweet" : "retweet") + "\", \"msg\": \"marker\", \"t\": " +
                 std::to_string(t) + ", \"m\": 1, \"tweet_id\": " + std::to_string(id) + ", \"info\": \"cascade=0\"}"};
  };
  test_support::produce_messages(bootstrap, topic, {event(true, 0, 900001), event(false, 10, 900001),
                                                    event(true, 100000, 900002)});
}

bool topic_holds(const std::string& bootstrap, const std::string& topic, const std::string& part) {
  test_support::ReadLimits limits;
  limits.idle = 10s;
  limits.overall = 90s;
  const auto holds_part = [&](const test_support::ConsumedMessage& message) {
    return message.payload.find(part) != std::string::npos;
  };
  const auto messages = test_support::read_topic(bootstrap, topic, limits, holds_part);
  return !messages.empty() && holds_part(messages.back());
}

// The collector has carried on: it posts the markers' cascade, and once stopped by SIGTERM it has
// committed the end of its input topic (it consumed everything).
void expect_collector_carried_on(ChildProcess& collector, const std::string& bootstrap, const Pipeline& pipeline) {
  ASSERT_TRUE(collector.running()) << collector.standardError();
  send_markers(bootstrap, pipeline.topic);
  EXPECT_TRUE(topic_holds(bootstrap, pipeline.series_topic, "\"cid\":900001,")) << collector.standardError();
  EXPECT_TRUE(topic_holds(bootstrap, pipeline.sizes_topic, "\"cid\":900001,")) << collector.standardError();
  collector.signal(SIGTERM);
  const auto status = collector.waitFor(60s);
  ASSERT_TRUE(status.has_value()) << "the collector did not end on SIGTERM";
  EXPECT_EQ(*status, 0) << collector.standardError();
  const auto end = test_support::end_offsets(bootstrap, pipeline.topic);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(test_support::committed_offset(bootstrap, pipeline.group, pipeline.topic), end[0]);
}

// Waits until `program` shows in its standard error that it met the broker down (a connection
// refused), failing when it ends first.
void wait_until_refused(ChildProcess& program, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (program.standardError().find("Connection refused") == std::string::npos) {
    ASSERT_TRUE(program.running()) << name << " gave up on a broker that is down: " << program.standardError();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << name << " did not tell of the broker down in 120 s: " << program.standardError();
    std::this_thread::sleep_for(100ms);
  }
}

// What the generator's progress lines (GENERATOR_PROGRESS_SECONDS) have told so far: how many
// there are, and how many cascades had begun by the last one.
struct ReplayProgress {
  std::size_t lines = 0;
  int cascades_begun = 0;
};

ReplayProgress replay_progress(const std::string& standard_error) {
  static const std::regex line(
      R"re(generator: [0-9]+ of [0-9]+ tweets \([0-9]+%\), ([0-9]+) of [0-9]+ cascades begun)re");
  ReplayProgress progress;
  for (auto match = std::sregex_iterator(standard_error.begin(), standard_error.end(), line);
       match != std::sregex_iterator(); ++match) {
    ++progress.lines;
    progress.cascades_begun = std::stoi((*match)[1]);
  }
  return progress;
}

class BrokerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::real_kafka_bootstrap())
      GTEST_SKIP() << "VIRELLE_KAFKA_BOOTSTRAP is not set: real-broker tests are not requested";
  }
};

TEST_F(BrokerFaults, ProgramsStartedWhileTheBrokerIsDownWaitForItAndLoseNothing) {
  const TempDir dir;
  RealBroker broker(dir.file("broker"));
  const Pipeline pipeline(dir, broker.bootstrap(), 20, 10, 1e6);
  // The topic exists when the broker comes back, as it would for programs restarted beside it.
  broker.start();
  test_support::create_topic(broker.bootstrap(), pipeline.topic, 1);
  broker.stop();

  ChildProcess collector(collector_program, {pipeline.collector_config});
  ChildProcess generator(generator_program, {pipeline.generator_params});
  // Both meet the broker down, and are still there a while later, having tried again meanwhile.
  ASSERT_NO_FATAL_FAILURE(wait_until_refused(collector, "the collector"));
  ASSERT_NO_FATAL_FAILURE(wait_until_refused(generator, "the generator"));
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(collector.running()) << "the collector gave up on a broker that is down: " << collector.standardError();
  ASSERT_TRUE(generator.running()) << "the generator gave up on a broker that is down: " << generator.standardError();

  broker.start_again();
  const auto generator_status = generator.waitFor(180s);
  ASSERT_TRUE(generator_status.has_value()) << "the generator did not end once the broker was up";
  EXPECT_EQ(*generator_status, 0) << generator.standardError();

  const auto delivery = delivery_of(broker.bootstrap(), pipeline);
  EXPECT_EQ(delivery.missing, 0);
  EXPECT_EQ(delivery.duplicates, 0);
  expect_collector_carried_on(collector, broker.bootstrap(), pipeline);
}

TEST_F(BrokerFaults, BrokerRestartedPartWayThroughAReplayDeliversEveryTweetOnce) {
  const TempDir dir;
  RealBroker broker(dir.file("broker"));
  // Some 40 s of replay: 2 workers, 40 cascades each, 2 at a time, 3 tweets 100 s apart.
  constexpr int cascades = 80;
  const Pipeline pipeline(dir, broker.bootstrap(), cascades, 100, 100);
  broker.start();
  test_support::create_topic(broker.bootstrap(), pipeline.topic, 1);

  ChildProcess collector(collector_program, {pipeline.collector_config});
  ChildProcess generator(generator_program, {pipeline.generator_params}, {{"GENERATOR_PROGRESS_SECONDS", "0.2"}});
  const auto third = static_cast<std::int64_t>(pipeline.expected_messages.size() / 3);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (test_support::end_offsets(broker.bootstrap(), pipeline.topic).at(0) < third) {
    ASSERT_TRUE(generator.running()) << "the replay ended before the broker was stopped: " << generator.standardError();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the replay made no progress";
    std::this_thread::sleep_for(200ms);
  }

  std::cout << "broker stopped with " << test_support::end_offsets(broker.bootstrap(), pipeline.topic).at(0) << " of "
            << pipeline.expected_messages.size() << " tweets stored\n";
  broker.stop();
  const std::string too_slow = "the machine is too slow for this test's data (the broker took long to stop); ";
  ASSERT_TRUE(generator.running()) << "the replay ended before the broker was down: " << too_slow
                                   << generator.standardError();
  // The replay goes on while the broker is down: a cascade begins after the first progress line
  // written since the broker went down.
  const std::size_t lines_before = replay_progress(generator.standardError()).lines;
  const auto progress_deadline = std::chrono::steady_clock::now() + 60s;
  std::optional<int> begun_when_down;
  for (;;) {
    const ReplayProgress progress = replay_progress(generator.standardError());
    if (!begun_when_down && progress.lines > lines_before) {
      begun_when_down = progress.cascades_begun;
      ASSERT_LT(*begun_when_down, cascades) << "every cascade had begun when the broker went down: " << too_slow
                                            << generator.standardError();
    }
    if (begun_when_down && progress.cascades_begun > *begun_when_down) {
      std::cout << "cascades begun: " << *begun_when_down << " of " << cascades << " once the broker was down, "
                << progress.cascades_begun << " while it was\n";
      break;
    }
    ASSERT_TRUE(generator.running()) << "the replay ended while the broker was down: " << generator.standardError();
    ASSERT_LT(std::chrono::steady_clock::now(), progress_deadline)
        << "the replay began no cascade in 60 s while the broker was down: " << generator.standardError();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(collector.running()) << collector.standardError();
  broker.start_again();

  const auto generator_status = generator.waitFor(300s);
  ASSERT_TRUE(generator_status.has_value()) << "the generator did not end once the broker was back";
  EXPECT_EQ(*generator_status, 0) << generator.standardError();
  const auto delivery = delivery_of(broker.bootstrap(), pipeline);
  EXPECT_EQ(delivery.missing, 0);
  EXPECT_EQ(delivery.duplicates, 0);
  expect_collector_carried_on(collector, broker.bootstrap(), pipeline);
}

}  // namespace
}  // namespace virelle
