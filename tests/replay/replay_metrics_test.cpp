// The generator's metrics: the exposition of the replay's progress read back by a strict parser,
// how far each worker is behind its schedule, and the health and readiness answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "generator/replay_metrics.hpp"
#include "tests/metrics/exposition_check.hpp"
#include "tests/support/http_probe.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using test_support::sample_value;

// Checks what the replay's metrics object reports from a shared ReplayProgress. The tests write
// counters and per-worker marks straight into the progress, standing in for the workers, then read
// them back as metrics text, readiness and liveness. Marks are nanosecond counts on the metrics'
// own clock, and one captured instant serves both to set them and to query, so the expected ages
// are exact. The answers also depend on the call that announces the start of the replay and on a
// stop token shared with the test. The last test covers how the listening address is read from the
// environment.
std::int64_t nanoseconds_at(ReplayMetrics::clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// One port goes into both the address and the text, so the two agree. It is a free port because
// the metrics object really listens on it.
MetricsSetting loopback_setting() {
  const std::uint16_t port = test_support::free_local_port();
  return {{"127.0.0.1", port}, "GENERATOR_METRICS_ADDRESS=" + std::to_string(port)};
}

TEST(ReplayMetrics, TheProgressReadsBackWithEachWorkersLatenessInSimulatedSeconds) {
  ReplayProgress progress(3);
  progress.produced = 1000;
  progress.delivered = 900;
  progress.failed = 2;
  progress.dropped = 8;
  progress.cascades_begun = 40;
  progress.cascades_finished = 31;
  const auto now = ReplayMetrics::clock::now();
  // The mark is in wall time but the metric is in simulated seconds: 0.25 s late at acceleration
  // 500 gives 125.
  progress.marks(0).due = nanoseconds_at(now - 250ms);  // a quarter of a second late
  // A due time still ahead must read as 0, not as a negative lateness.
  progress.marks(1).due = nanoseconds_at(now + 5s);     // waiting for an event to come
  progress.worker_done(2);
  std::stop_source stop;
  ReplayMetrics metrics(loopback_setting(), progress, 500, stop.get_token());
  metrics.replayStarted();

  nlohmann::json families;
  VIRELLE_CHECK_EXPOSITION(metrics.metricsText(now), families);
  const std::string p = "virelle_generator_";
  EXPECT_EQ(sample_value(families, p + "tweets_sent_total"), 1000);
  EXPECT_EQ(sample_value(families, p + "tweets_delivered_total"), 900);
  EXPECT_EQ(sample_value(families, p + "delivery_failures_total"), 2);
  EXPECT_EQ(sample_value(families, p + "tweets_dropped_total"), 8);
  // Derived from the other counters: 1000 produced less 900 delivered, 2 failed and 8 dropped
  // leaves 90.
  EXPECT_EQ(sample_value(families, p + "client_queue_messages"), 90);
  EXPECT_EQ(sample_value(families, p + "cascades_started_total"), 40);
  EXPECT_EQ(sample_value(families, p + "cascades_finished_total"), 31);
  EXPECT_DOUBLE_EQ(sample_value(families, p + "worker_behind_schedule_seconds", {{"worker", "0"}}), 125);
  EXPECT_EQ(sample_value(families, p + "worker_behind_schedule_seconds", {{"worker", "1"}}), 0);
  EXPECT_FALSE(test_support::has_sample(families, p + "worker_behind_schedule_seconds", {{"worker", "2"}}))
      << "a worker that has ended is behind nothing";
  EXPECT_EQ(sample_value(families, p + "workers_running"), 2);
  // One of the three workers has ended, yet the replay stays ready while others still run.
  EXPECT_EQ(sample_value(families, p + "ready"), 1);
}

TEST(ReplayMetrics, ReadyWhileTheWorkersReplayAndHealthyWhileEachTurns) {
  ReplayProgress progress(2);
  std::stop_source stop;
  const MetricsSetting setting = loopback_setting();
  ReplayMetrics metrics(setting, progress, 500, stop.get_token());
  EXPECT_EQ(metrics.readiness().reason, "preparing the replay");
  EXPECT_TRUE(metrics.liveness().ok) << "no worker yet: nothing to be stuck";
  // The endpoint answers as soon as the object is built, before replayStarted(), so a probe gets a
  // 503 rather than a refused connection.
  const auto before = test_support::http_get(setting.address.port, "/readyz");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 503);

  metrics.replayStarted();
  EXPECT_TRUE(metrics.readiness().ok);
  const auto now = ReplayMetrics::clock::now();
  progress.marks(0).turned = nanoseconds_at(now - 1s);
  // One second past the 30 s bound, while worker 0 at 1 s is well within it; the reason must name
  // the worker at fault.
  progress.marks(1).turned = nanoseconds_at(now - 31s);
  const auto stuck = metrics.liveness(now);
  EXPECT_FALSE(stuck.ok);
  EXPECT_EQ(stuck.reason, "worker 1 has not turned for 31.0 s (the bound is 30.0 s)");
  progress.worker_done(1);
  // Worker 1's mark is still 31 s old here; it is ignored because the worker is done.
  EXPECT_TRUE(metrics.liveness(now).ok) << "a worker that has ended is not stuck";

  progress.worker_done(0);
  EXPECT_EQ(metrics.readiness().reason, "the replay is over");
  stop.request_stop();
  // The replay is over as well by now, so this also fixes the precedence: a requested stop is
  // reported ahead of a finished replay.
  EXPECT_EQ(metrics.readiness().reason, "stopping");
}

TEST(ReplayMetrics, TheSettingIsReadFromTheEnvironmentAndRefusedNamingIt) {
  ::unsetenv(metrics_address_variable);
  EXPECT_FALSE(metrics_setting_from_environment());
  ::setenv(metrics_address_variable, "", 1);
  EXPECT_FALSE(metrics_setting_from_environment()) << "empty: off";
  ::setenv(metrics_address_variable, "9401", 1);
  const auto setting = metrics_setting_from_environment();
  ASSERT_TRUE(setting);
  // A bare port listens on loopback only; other interfaces need an explicit host.
  EXPECT_EQ(setting->address.text(), "127.0.0.1:9401");
  ::setenv(metrics_address_variable, "0.0.0.0:x", 1);
  try {
    metrics_setting_from_environment();
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    // The message repeats the variable with its full text, then quotes just the part that failed
    // to parse.
    EXPECT_EQ(std::string(error.what()), "GENERATOR_METRICS_ADDRESS=0.0.0.0:x: expected PORT, HOST:PORT or [IPv6]:PORT, "
                                         "the port from 1 to 65535 (the port \"x\" is not a whole number)");
  }
  ::unsetenv(metrics_address_variable);
}

}  // namespace
}  // namespace virelle
