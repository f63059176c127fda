// The collector program against the in-process mock cluster, which can refuse
// the program's produce requests: what the at-least-once mode commits, counts
// and publishes when a result is not delivered.
#include <csignal>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kafka/blocking_producer.hpp"
#include "mock_cluster.hpp"
#include "temp_file.hpp"
#include "tests/support/child_process.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using testing::MockCluster;
using testing::TempFile;

const std::string collector_program = VIRELLE_COLLECTOR_PATH;
constexpr std::int16_t produce_request = 0;  // the Kafka protocol's number of ProduceRequest

// A tweet event of source 0 as the generator writes it, magnitude 1; the
// tweet id is the cascade id.
std::string tweet_event(bool first, int t, int cascade) {
  return "{\"type\": \"" + std::string(first ? "tweet" : "retweet") + "\", \"msg\": \"m\", \"t\": " +
         std::to_string(t) + ", \"m\": 1, \"tweet_id\": " + std::to_string(cascade) + ", \"info\": \"\"}";
}

// The final series of a cascade of message "m" whose events, magnitude 1, came at `times`.
std::string final_series(int cascade, const std::vector<int>& times) {
  const auto f = [](double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return std::string(text);
  };
  std::string listed_times, magnitudes;
  for (const int t : times) {
    listed_times += (listed_times.empty() ? "" : ",") + f(t);
    magnitudes += (magnitudes.empty() ? "" : ",") + f(1);
  }
  return "{\"type\": \"serie\", \"cid\":" + std::to_string(cascade) + ",\"msg\":m,\"T_obs\":" + f(times.back()) +
         ",\"times\":[" + listed_times + "],\"magnitudes\":[" + magnitudes + "]}";
}

class CollectorOnMockCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    input = "tweets-" + test;
    series = "series-" + test;
    sizes = "sizes-" + test;
    group = "collector-" + test;
    for (const auto& topic : {input, series, sizes}) cluster.createTopic(topic);
    // No observation window: final series only, one result per cascade. The
    // mock cluster keeps a member that left the group until its session
    // times out: a short session lets the next collector in sooner.
    config = std::make_unique<TempFile>("[kafka]\nbrokers=" + cluster.bootstraps() + "\n[topic]\nin=" + input +
                                        "\nout_series=" + series + "\nout_properties=" + sizes +
                                        "\n[times]\nterminated=1800\n[cascade]\nmin_cascade_size=1\n"
                                        "[consumerConfig]\noffset_reset=earliest\ngroup_id=" + group +
                                        "\nsession.timeout.ms=6000\nheartbeat.interval.ms=1000\n[report]\ninterval=0\n");
  }

  void feed(const std::vector<std::string>& payloads) {
    blocking_producer feeder({{"bootstrap.servers", cluster.bootstraps()}});
    const std::string source = "0";
    for (const auto& payload : payloads) feeder.send(input, &source, payload);
  }

  // Waits until the series topic holds `count` messages; false when the
  // collector ends first or after a minute (the group's first join on the
  // mock cluster takes seconds).
  bool wait_for_series(std::int64_t count, ChildProcess& collector) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (testing::end_offset(cluster.bootstraps(), series) < count) {
      if (!collector.running() || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  std::int64_t committed() { return testing::committed_offset(cluster.bootstraps(), group, input); }

  MockCluster cluster;
  std::string input, series, sizes, group;
  std::unique_ptr<TempFile> config;
};

// Cascade 1 is published and its events committed; then the broker refuses the
// final series of cascade 3. The collector stops with status 1 naming the topic
// and the error, leaves the group's offset where it was and does not count the
// result; the next collector of the group applies the events again and
// publishes it.
TEST_F(CollectorOnMockCluster, AFailedDeliveryStopsTheCollectorAndARestartPublishesTheResult) {
  feed({tweet_event(true, 0, 1), tweet_event(true, 5000, 2)});  // cascade 2 retires cascade 1
  {
    ChildProcess collector(collector_program, {config->path()});
    ASSERT_TRUE(wait_for_series(1, collector)) << collector.standardError();
    collector.signal(SIGTERM);
    ASSERT_EQ(collector.waitFor(60s), 0) << collector.standardError();
  }
  ASSERT_EQ(committed(), 2);

  feed({tweet_event(true, 6000, 3), tweet_event(false, 6010, 3), tweet_event(true, 20000, 4)});  // 4 retires 3
  // The collector's first produce request is refused with an error the client does not retry.
  rd_kafka_mock_push_request_errors(cluster.get(), produce_request, 1, RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED);
  {
    ChildProcess collector(collector_program, {config->path()});
    const auto status = collector.waitFor(120s);
    ASSERT_TRUE(status.has_value()) << "still running: " << collector.standardError();
    EXPECT_EQ(*status, 1);
    const std::string errors = collector.standardError();
    EXPECT_NE(errors.find(collector_program + ": delivering a result to topic \"" + series +
                          "\" (cascade 3): Broker: Topic authorization failed\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("collector: at exit, since this start: 3 events read, 0 skipped; 1 cascades open; published: 0 partial "
                          "series, 0 final series, 0 size messages;"),
              std::string::npos)
        << errors;
  }
  EXPECT_EQ(committed(), 2) << "committed past events whose result was not delivered";
  EXPECT_EQ(testing::end_offset(cluster.bootstraps(), series), 1);

  {
    ChildProcess collector(collector_program, {config->path()});
    ASSERT_TRUE(wait_for_series(2, collector)) << collector.standardError();
    collector.signal(SIGTERM);
    ASSERT_EQ(collector.waitFor(60s), 0) << collector.standardError();
    EXPECT_NE(collector.standardError().find("collector: at exit, since this start: 3 events read, 0 skipped; 1 cascades open; "
                                             "published: 0 partial series, 1 final series, 0 size messages;"),
              std::string::npos)
        << collector.standardError();
  }
  EXPECT_EQ(committed(), 5);
  EXPECT_EQ(testing::payloads(testing::read_topic(cluster.bootstraps(), series)),
            (std::vector<std::string>{final_series(1, {0}), final_series(3, {6000, 6010})}));
}

}  // namespace
}  // namespace virelle
