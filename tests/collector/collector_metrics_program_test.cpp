// The collector's metrics endpoint as a program serves it, against an embedded broker: what a
// scrape shows agrees with the collector's own exit line, /healthz stops answering 200 once the
// process is stopped, and an address it cannot bind stops the start. (/readyz following a handover
// of partitions between two members needs a real broker's group: tests/pipeline.)
#include <csignal>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_file.hpp"
#include "tests/metrics/exposition_check.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/embedded_broker.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/local_address.hpp"
#include "tests/support/topic_io.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::http_get;
using test_support::OutgoingMessage;
using test_support::sample_value;
using testing::TempFile;

// Each test runs the collector binary as a child process and judges it from outside, by HTTP
// answers, standard error and exit status. The fixture prepares topic names, an embedded broker
// and the configuration text. A test then picks a free port, writes the text to a temporary file,
// starts the collector on it and polls until the wanted state shows, because startup and
// consumption take time. The port has to be chosen beforehand, since the test must know where to
// scrape. The last test does without the fixture, as it needs no broker that answers.
const std::string collector_program = VIRELLE_COLLECTOR_PATH;

// Builds one keyed input message. The first event of a cascade has type "tweet" and later ones
// "retweet", tied together by tweet_id; t is the event time that the observation and terminated
// settings are measured against.
OutgoingMessage event(const std::string& key, bool first, int t, int tweet_id) {
  return {key, "{\"type\": \"" + std::string(first ? "tweet" : "retweet") + "\", \"msg\": \"m\", \"t\": " +
                   std::to_string(t) + ", \"m\": 1, \"tweet_id\": " + std::to_string(tweet_id) +
                   ", \"info\": \"cascade=1\"}"};
}

// Gives each test its own topics and broker, so counters and offsets start from nothing.
class CollectorMetricsOnBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    input = test_support::unique_topic_name("tweets");
    series = test_support::unique_topic_name("series");
    sizes = test_support::unique_topic_name("sizes");
    // The broker is built here and not with the fixture because it takes the topic names, which
    // are known only now.
    broker.emplace(std::vector<std::string>{input, series, sizes});
  }

  // Needs the broker from SetUp. The group id derives from the unique input topic, so each test
  // has a new group and, with offset_reset=earliest, reads from the first message. The text ends
  // inside [report]: a caller's extra text must open its own section unless it adds report
  // settings.
  std::string config(std::uint16_t port, const std::string& more = "") const {
    return "[kafka]\nbrokers=" + broker->bootstrap() + "\n[topic]\nin=" + input + "\nout_series=" + series +
           "\nout_properties=" + sizes + "\n[times]\nobservation=600\nterminated=1800\n[cascade]\nmin_cascade_size=2\n" +
           "[consumerConfig]\noffset_reset=earliest\ngroup_id=" + input + "-group\n[report]\ninterval=0\nmetrics_address=" +
           std::to_string(port) + "\n" + more;
  }

  std::string input, series, sizes;
  std::optional<test_support::EmbeddedBroker> broker;
};

TEST_F(CollectorMetricsOnBroker, AScrapeAgreesWithTheExitLine) {
  // Seven messages, three of them unusable: a payload that does not parse, a missing key and a key
  // that is not a number. Cascade 1 has its last event at t=100, so the event at t=3000 comes 2900
  // later, past terminated=1800, and brings out its final series. Cascade 2 is also over by then
  // (3000-700=2300) but has one event, below min_cascade_size=2, so just one final series is
  // expected.
  test_support::produce_messages(broker->bootstrap(), input,
                                 {event("0", true, 0, 1), event("0", false, 100, 1), {"0", "garbage"},
                                  {std::nullopt, "no key"}, {"x", "bad key"}, event("0", true, 700, 2),
                                  event("0", true, 3000, 3)});
  const std::uint16_t port = test_support::free_local_port();
  const TempFile file(config(port));
  ChildProcess collector(collector_program, {file.path()});
  // One message on the series topic shows that the collector has joined and publishes; the loop
  // below waits for the rest.
  ASSERT_EQ(test_support::read_topic(broker->bootstrap(), series, {1, 60s, 90s}).size(), 1u);

  // Scraped until every event is counted and the lag is known to be 0.
  nlohmann::json families;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const auto answer = http_get(port, "/metrics");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    VIRELLE_CHECK_EXPOSITION(answer->body, families);
    // Presence is checked before the value, as the lag sample can be missing from early scrapes.
    if (test_support::has_sample(families, "virelle_collector_consumer_lag_messages",
                                 {{"topic", input}, {"partition", "0"}}) &&
        sample_value(families, "virelle_collector_consumer_lag_messages", {{"topic", input}, {"partition", "0"}}) == 0 &&
        sample_value(families, "virelle_collector_events_read_total") == 7)
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << answer->body;
    std::this_thread::sleep_for(200ms);
  }
  // The last two bad messages also have unparsable payloads, yet are counted under their key's
  // fault, so each skipped message has a single reason.
  EXPECT_EQ(sample_value(families, "virelle_collector_events_skipped_total", {{"reason", "bad_frame"}}), 1);
  EXPECT_EQ(sample_value(families, "virelle_collector_events_skipped_total", {{"reason", "no_key"}}), 1);
  EXPECT_EQ(sample_value(families, "virelle_collector_events_skipped_total", {{"reason", "bad_key"}}), 1);
  EXPECT_EQ(sample_value(families, "virelle_collector_results_published_total",
                         {{"topic", series}, {"kind", "final_series"}}),
            1);
  EXPECT_EQ(sample_value(families, "virelle_collector_assigned_partitions"), 1);
  EXPECT_EQ(sample_value(families, "virelle_collector_ready"), 1);

  collector.signal(SIGTERM);
  ASSERT_EQ(collector.waitFor(60s), 0) << collector.standardError();
  std::smatch exit_line;
  const std::string standard_error = collector.standardError();
  // The dot does not match a newline here, so all three numbers come from the same exit line.
  ASSERT_TRUE(std::regex_search(standard_error, exit_line,
                                std::regex("collector: at exit, since this start: (\\d+) events read, (\\d+) skipped;.*lag: partition 0: (\\d+)")))
      << standard_error;
  // Nothing is produced after the last scrape, so its values can still be compared with those at
  // exit. Events read includes the skipped ones: 7 read, 3 skipped.
  EXPECT_EQ(std::stod(exit_line[1]), sample_value(families, "virelle_collector_events_read_total"));
  EXPECT_EQ(std::stoi(exit_line[2]), 3);
  EXPECT_EQ(std::stod(exit_line[3]),
            sample_value(families, "virelle_collector_consumer_lag_messages", {{"topic", input}, {"partition", "0"}}));
  EXPECT_FALSE(http_get(port, "/healthz", 1s)) << "the endpoint ends with the program";
}

TEST_F(CollectorMetricsOnBroker, HealthStopsAnswering200OnceTheProcessIsStoppedAndComesBack) {
  const std::uint16_t port = test_support::free_local_port();
  const TempFile file(config(port, "[processing]\nclose_timeout_ms=2000\n"));
  ChildProcess collector(collector_program, {file.path()});
  ASSERT_TRUE(test_support::http_wait_for_status(port, "/healthz", 200)) << collector.standardError();

  // The stop must be confirmed before probing, or a process still running could answer 200.
  ASSERT_TRUE(collector.stopAndWait(10s)) << "not stopped";
  const auto stopped = std::chrono::steady_clock::now();
  const auto answer = http_get(port, "/healthz", 1s);
  // The kernel can still accept a connection for a stopped process, so a probe that times out
  // counts as well as a status other than 200.
  EXPECT_TRUE(!answer || answer->status != 200) << "answered 200 while stopped";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2500ms) << "not within the bound of 2 s";

  collector.signal(SIGCONT);
  EXPECT_TRUE(test_support::http_wait_for_status(port, "/healthz", 200, 30s)) << collector.standardError();
  // Sent only after the process has resumed, since a stopped process does not handle SIGTERM until
  // it continues.
  collector.signal(SIGTERM);
  EXPECT_EQ(collector.waitFor(60s), 0) << collector.standardError();
}

// Two collectors share one configuration file and hence one port: the first holds it, the second
// must exit with status 1.
TEST(CollectorMetricsProgram, AnAddressThatCannotBeBoundStopsTheStartNamingTheSetting) {
  const std::uint16_t port = test_support::free_local_port();
  // No broker listens at this address; the endpoint is expected to answer /healthz all the same.
  const TempFile holder_file("[kafka]\nbrokers=" + test_support::closed_local_address() +
                             "\n[topic]\nin=i\nout_series=s\nout_properties=p\n[times]\nterminated=5\n"
                             "[cascade]\nmin_cascade_size=1\n[consumerConfig]\noffset_reset=earliest\ngroup_id=g\n"
                             "[report]\nmetrics_address=" +
                             std::to_string(port) + "\n");
  ChildProcess holder(collector_program, {holder_file.path()});
  // The holder must be listening before the second starts, or the second could take the port
  // itself.
  ASSERT_TRUE(test_support::http_wait_for_status(port, "/healthz", 200, 30s)) << holder.standardError();

  ChildProcess second(collector_program, {holder_file.path()});
  EXPECT_EQ(second.waitFor(30s), 1);
  const std::string standard_error = second.standardError();
  EXPECT_NE(standard_error.find(collector_program + ": Configuration file \"" + holder_file.path() +
                                "\": [report] metrics_address=" + std::to_string(port) + ": cannot listen on 127.0.0.1:" +
                                std::to_string(port) + ": Address already in use\n"),
            std::string::npos)
      << standard_error;
  EXPECT_EQ(standard_error.find("collector: configuration of"), std::string::npos)
      << "refused before anything else: " << standard_error;
  holder.signal(SIGTERM);
  holder.waitFor(60s);
}

}  // namespace
}  // namespace virelle
