// The collector's metrics: the exposition of a snapshot read back by a strict parser, readiness and
// liveness as the loop publishes, the setting, and skipped messages counted by the part that failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "collectorParams.hpp"
#include "config/metrics_setting.hpp"
#include "input/event_decoder.hpp"
#include "input/skip_reason.hpp"
#include "scrape/collector_exposition.hpp"
#include "scrape/collector_metrics.hpp"
#include "status/collector_status.hpp"
#include "temp_file.hpp"
#include "tests/metrics/exposition_check.hpp"
#include "tests/support/http_probe.hpp"

namespace virelle {
namespace {

using test_support::has_sample;
using test_support::sample_value;

const collector_topics topics{"tweets", "cascade_series", "cascade_properties"};

collector_snapshot busy_snapshot() {
  collector_snapshot snapshot;
  snapshot.taken = true;
  snapshot.counts.events_read = 46850;
  snapshot.counts.skipped = 7;
  snapshot.counts.skipped_by_reason = {1, 2, 0, 3, 0, 1};
  snapshot.counts.partial_series = 6000;
  snapshot.counts.final_series = 1344;
  snapshot.counts.size_messages = 2688;
  snapshot.counts.refused = {0, 2, 1};
  snapshot.counts.over_below_minimum = 1584;
  snapshot.counts.retweets_after_end = 12;
  snapshot.counts.retweets_of_unknown = 5;
  snapshot.open_cascades = 72;
  snapshot.assigned = {{0, 0}, {1, 1500}, {3, -1}};
  snapshot.rebalances = 3;
  snapshot.transactions_committed = 239;
  for (const double seconds : {0.004, 0.015, 0.016, 0.3}) snapshot.commit_latency.observe(seconds);
  snapshot.exactly_once = {.transactions_aborted = 2, .state_records_written = 9000, .restores = 1,
                           .last_restore_seconds = 0.412, .cascades_restored = 30, .events_restored = 400};
  return snapshot;
}

TEST(CollectorExposition, EveryFamilyReadsBackWithTheSnapshotsValues) {
  nlohmann::json families;
  VIRELLE_CHECK_EXPOSITION(collector_exposition(busy_snapshot(), topics, true, true), families);
  const std::string p = "virelle_collector_";
  EXPECT_EQ(sample_value(families, p + "events_read_total"), 46850);
  const std::vector<std::pair<const char*, double>> skipped = {{"no_key", 1},   {"bad_key", 2},       {"bad_frame", 0},
                                                               {"bad_time", 3}, {"bad_magnitude", 0}, {"bad_tweet_id", 1}};
  for (const auto& [reason, count] : skipped)
    EXPECT_EQ(sample_value(families, p + "events_skipped_total", {{"reason", reason}}), count) << reason;
  const auto published = [&](const char* topic, const char* kind) {
    return sample_value(families, p + "results_published_total", {{"topic", topic}, {"kind", kind}});
  };
  EXPECT_EQ(published("cascade_series", "partial_series"), 6000);
  EXPECT_EQ(published("cascade_series", "final_series"), 1344);
  EXPECT_EQ(published("cascade_properties", "size"), 2688);
  EXPECT_EQ(sample_value(families, p + "results_refused_total", {{"topic", "cascade_series"}, {"kind", "final_series"}}), 2);
  EXPECT_EQ(sample_value(families, p + "results_refused_total", {{"topic", "cascade_properties"}, {"kind", "size"}}), 1);
  EXPECT_EQ(sample_value(families, p + "cascades_open"), 72);
  EXPECT_EQ(sample_value(families, p + "cascades_below_min_size_total"), 1584);
  EXPECT_EQ(sample_value(families, p + "retweets_ignored_total", {{"reason", "after_end"}}), 12);
  EXPECT_EQ(sample_value(families, p + "retweets_ignored_total", {{"reason", "unknown_cascade"}}), 5);
  EXPECT_EQ(sample_value(families, p + "consumer_lag_messages", {{"topic", "tweets"}, {"partition", "0"}}), 0);
  EXPECT_EQ(sample_value(families, p + "consumer_lag_messages", {{"topic", "tweets"}, {"partition", "1"}}), 1500);
  EXPECT_FALSE(has_sample(families, p + "consumer_lag_messages", {{"topic", "tweets"}, {"partition", "3"}}))
      << "a lag the statistics do not tell yet is absent, not 0";
  EXPECT_EQ(sample_value(families, p + "assigned_partitions"), 3);
  EXPECT_EQ(sample_value(families, p + "rebalances_total"), 3);
  EXPECT_EQ(sample_value(families, p + "ready"), 1);
  EXPECT_EQ(sample_value(families, p + "transactions_committed_total"), 239);
  EXPECT_EQ(sample_value(families, p + "transactions_aborted_total"), 2);
  EXPECT_EQ(sample_value(families, p + "commit_latency_seconds_bucket", {{"le", "0.005"}}), 1);
  EXPECT_EQ(sample_value(families, p + "commit_latency_seconds_bucket", {{"le", "0.025"}}), 3);
  EXPECT_EQ(sample_value(families, p + "commit_latency_seconds_bucket", {{"le", "+Inf"}}), 4);
  EXPECT_EQ(sample_value(families, p + "state_records_written_total"), 9000);
  EXPECT_EQ(sample_value(families, p + "state_restores_total"), 1);
  EXPECT_DOUBLE_EQ(sample_value(families, p + "state_restore_duration_seconds"), 0.412);
  EXPECT_EQ(sample_value(families, p + "state_restored_cascades_total"), 30);
  EXPECT_EQ(sample_value(families, p + "state_restored_events_total"), 400);
  EXPECT_EQ(sample_value(families, p + "build_info", {{"compiler", __VERSION__}, {"rdkafka", RdKafka::version_str()}}), 1);
  EXPECT_GT(sample_value(families, "process_start_time_seconds"), 1.6e9);
}

TEST(CollectorExposition, TheExactlyOnceFamiliesOnlyInThatMode) {
  nlohmann::json families;
  VIRELLE_CHECK_EXPOSITION(collector_exposition(busy_snapshot(), topics, false, false), families);
  EXPECT_FALSE(has_sample(families, "virelle_collector_transactions_committed_total"));
  EXPECT_FALSE(has_sample(families, "virelle_collector_commit_latency_seconds_count"));
  EXPECT_EQ(sample_value(families, "virelle_collector_ready"), 0);
  EXPECT_EQ(sample_value(families, "virelle_collector_events_read_total"), 46850);
}

// An at-least-once collector's endpoint on 127.0.0.1:`port`, its loop bound to turn every 10 s.
collector_metrics::setup endpoint_at(std::uint16_t port) {
  return {.address = {"127.0.0.1", port},
          .where = "W",
          .topics = topics,
          .exactly_once = false,
          .liveness_bound = std::chrono::seconds(10)};
}

TEST(CollectorMetrics, ReadinessSaysWhyUntilPartitionsAreAssignedAndRestored) {
  const std::uint16_t port = test_support::free_local_port();
  collector_metrics metrics(endpoint_at(port));
  struct Step {
    std::vector<partition_figures> assigned;
    std::vector<std::int32_t> restoring;
    bool ok;
    const char* reason;
  };
  EXPECT_EQ(metrics.readiness().reason, "starting");
  const std::vector<Step> steps = {
      {{}, {}, false, "no partition assigned"},
      {{{0, -1}, {2, -1}}, {0, 2}, false, "restoring the state of partitions 0, 2"},
      {{{0, -1}, {2, -1}}, {2}, false, "restoring the state of partition 2"},
      {{{0, 5}, {2, 0}}, {}, true, ""},
      {{}, {}, false, "no partition assigned"},
  };
  auto now = collector_metrics::clock::now();
  for (const Step& step : steps) {
    ASSERT_TRUE(metrics.due(now));
    collector_snapshot& snapshot = metrics.writing();
    snapshot.assigned = step.assigned;
    snapshot.restoring = step.restoring;
    metrics.publish(now);
    EXPECT_FALSE(metrics.due(now + collector_metrics::publish_interval / 2));
    now += collector_metrics::publish_interval;
    EXPECT_EQ(metrics.readiness().ok, step.ok) << step.reason;
    EXPECT_EQ(metrics.readiness().reason, step.reason);
    const auto answer = test_support::http_get(port, "/readyz");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, step.ok ? 200 : 503);
  }
}

TEST(CollectorMetrics, LivenessFailsOnceTheLoopHasNotPublishedForLongerThanTheBound) {
  const std::uint16_t port = test_support::free_local_port();
  collector_metrics metrics(endpoint_at(port));
  const auto start = collector_metrics::clock::now();
  metrics.publish(start);
  EXPECT_TRUE(metrics.liveness(start + std::chrono::seconds(10)).ok);
  const auto stuck = metrics.liveness(start + std::chrono::seconds(11));
  EXPECT_FALSE(stuck.ok);
  EXPECT_EQ(stuck.reason, "the poll loop has not turned for 11.0 s (the bound is 10.0 s)");
}

TEST(CollectorMetricsSetting, ABarePortStaysOnTheLoopbackAndBadValuesAreRefusedNamingTheSetting) {
  const std::string required =
      "[kafka]\nbrokers=b:1\n[topic]\nin=i\nout_series=s\nout_properties=p\n[times]\nterminated=5\n"
      "[cascade]\nmin_cascade_size=1\n[consumerConfig]\ngroup_id=g\n";
  {
    const testing::TempFile file(required);
    const params::collector config(file.path());
    EXPECT_FALSE(resolve_metrics_setting(config, file.path()));
    for (const auto& line : configuration_lines(config, processing_settings{}, report_settings{}, result_format::text))
      EXPECT_FALSE(line.starts_with("[report] metrics_address")) << "the setting off changes no line: " << line;
  }
  {
    const testing::TempFile file(required + "[report]\nmetrics_address=9400\n");
    const params::collector config(file.path());
    const auto setting = resolve_metrics_setting(config, file.path());
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->address.text(), "127.0.0.1:9400");
    const auto lines = configuration_lines(config, processing_settings{}, report_settings{}, result_format::text);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[report] metrics_address=9400"), lines.end());
  }
  const testing::TempFile file(required + "[report]\nmetrics_address=[::1]x\n");
  const params::collector config(file.path());
  try {
    resolve_metrics_setting(config, file.path());
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Configuration file \"" + file.path() +
                                             "\": [report] metrics_address=[::1]x: expected PORT, HOST:PORT or "
                                             "[IPv6]:PORT, the port from 1 to 65535 (no ':PORT' after the IPv6 address)");
  }
}

TEST(SkipReason, EachDecoderFailureCountsUnderThePartThatFailed) {
  const std::string head = "{\"type\": \"tweet\", \"msg\": \"m\", ";
  const std::string good = head + "\"t\": 1, \"m\": 1, \"tweet_id\": 3, \"info\": \"c\"}";
  struct Case {
    std::optional<std::string_view> key;
    std::string payload;
    skip_reason reason;
  };
  const std::vector<Case> cases = {
      {std::nullopt, good, skip_reason::no_key},
      {"x", good, skip_reason::bad_key},
      {"99999999999", good, skip_reason::bad_key},
      {"1", "garbage", skip_reason::bad_frame},
      {"1", head + "\"t\": 1, \"m\": 1, \"info\": \"c\"}", skip_reason::bad_frame},
      {"1", head + "\"t\": x, \"m\": 1, \"tweet_id\": 3, \"info\": \"c\"}", skip_reason::bad_time},
      {"1", head + "\"t\": 9007199254740992, \"m\": 1, \"tweet_id\": 3, \"info\": \"c\"}", skip_reason::bad_time},
      {"1", head + "\"t\": 1, \"m\": nan, \"tweet_id\": 3, \"info\": \"c\"}", skip_reason::bad_magnitude},
      {"1", head + "\"t\": 1, \"m\": 1e10, \"tweet_id\": 3, \"info\": \"c\"}", skip_reason::bad_magnitude},
      {"1", head + "\"t\": 1, \"m\": 1, \"tweet_id\": -3, \"info\": \"c\"}", skip_reason::bad_tweet_id},
  };
  for (const Case& each : cases) {
    Tweet event;
    std::string cid;
    const decode_outcome outcome = decode_event(each.key, each.payload, event, cid);
    ASSERT_FALSE(outcome) << each.payload;
    EXPECT_EQ(skip_reason_of(outcome.failure), each.reason) << outcome.failure;
  }
}

}  // namespace
}  // namespace virelle
