// The lines a replay writes about itself, the estimate of its length and the progress it reads them from.

#include <csignal>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "generator/replay_preparation.hpp"
#include "generator/replay_progress.hpp"
#include "generator/replay_report.hpp"
#include "in_memory_replay.hpp"

namespace virelle {
namespace {

TEST(HumanDuration, PicksTwoUnitsThatFit) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0 s"},           {0.25, "0.25 s"},     {7.3, "7.3 s"},         {12.4, "12 s"},
      {59.4, "59 s"},       {59.6, "1 min 00 s"}, {185, "3 min 05 s"},    {3599, "59 min 59 s"},
      {3600, "1 h 00 min"}, {7440, "2 h 04 min"}, {86000, "23 h 53 min"}, {86399, "1 d 00 h"}, {86400 * 3 + 7 * 3600, "3 d 07 h"},
      {1e13, "centuries"},  {-5, "0 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_duration(c.seconds), c.text) << c.seconds;
}

const ReplayOutline outline{46850, 3000, 4, 500, 2 * 86400 + 3 * 3600};

TEST(ReplayLines, SayWhatTheReplayWillDoAndHasDone) {
  EXPECT_EQ(start_line(outline),
            "replaying 46850 tweets of 3000 cascades with 4 workers at acceleration 500: about 2 d 03 h of simulated "
            "time, about 6 min 07 s of wall time");
  EXPECT_EQ(start_line({10, 2, 1, 1e9, 100}),
            "replaying 10 tweets of 2 cascades with 1 worker at acceleration 1e+09: about 1 min 40 s of simulated "
            "time, about 1e-07 s of wall time");
  // The time left: the tweets left at the mean rate so far (4 min 40 s), or the simulated time left on the
  // estimated span (5 min 30 s), whichever is longer.
  EXPECT_EQ(progress_line(outline, {12345, 800, 5 * 3600 + 12 * 60, 100}),
            "12345 of 46850 tweets (26%), 800 of 3000 cascades begun, simulated time 5 h 12 min, 123 tweets/s, about "
            "5 min 30 s left");
  EXPECT_EQ(progress_line(outline, {12345, 800, 2 * 86400, 100}),
            "12345 of 46850 tweets (26%), 800 of 3000 cascades begun, simulated time 2 d 00 h, 123 tweets/s, about "
            "4 min 40 s left");
  EXPECT_EQ(progress_line(outline, {0, 0, 0, 0}),
            "0 of 46850 tweets (0%), 0 of 3000 cascades begun, simulated time 0 s, 0 tweets/s");
  EXPECT_EQ(summary_line(outline, {46850, 3000, 190 * 86400, 12.3}),
            "replayed 46850 tweets of 3000 cascades in 12 s (3809 tweets/s), 190 d 00 h of simulated time");
  EXPECT_EQ(stop_line(SIGINT, outline, 1200, 0, 30), "stopped by signal (SIGINT) after 1200 of 46850 tweets");
  EXPECT_EQ(stop_line(SIGTERM, outline, 1200, 35, 30),
            "stopped by signal (SIGTERM) after 1200 of 46850 tweets; 35 tweets produced before the stop were not "
            "delivered within 30 s");
  // The wait for them cut short by a failed delivery.
  EXPECT_EQ(stop_line(SIGTERM, outline, 1200, 35, 30, false),
            "stopped by signal (SIGTERM) after 1200 of 46850 tweets; 35 tweets produced were not delivered");
  EXPECT_EQ(stop_before_replay_line(SIGINT), "stopped by signal (SIGINT) before the replay started");
  EXPECT_EQ(error_stop_line(outline, 1200, 35),
            "stopped by an error after 1200 of 46850 tweets; 35 tweets produced were not delivered");
  EXPECT_EQ(error_stop_line(outline, 0, 0), "stopped by an error after 0 of 46850 tweets");
}

// Tweets produced, none delivered: the line says what stands in the way instead of describing a replay that has
// reached no one (cascades begun, simulated time).
TEST(ReplayLines, NothingDeliveredSaysWhy) {
  const std::string refused = "broker 127.0.0.1:9 unreachable: Connect to ipv4#127.0.0.1:9 failed: Connection refused";
  EXPECT_EQ(progress_line(outline, {0, 3000, 170 * 86400, 12, 20000}, refused),
            "0 of 46850 tweets delivered, " + refused + "; 20000 tweets produced, waiting in the client's queue");
  // Nothing produced yet: nothing to explain.
  EXPECT_EQ(progress_line(outline, {0, 0, 0, 0, 0}, refused),
            "0 of 46850 tweets (0%), 0 of 3000 cascades begun, simulated time 0 s, 0 tweets/s");
  // Once a tweet is delivered, the usual line.
  EXPECT_EQ(progress_line(outline, {1, 1, 0, 10, 5}, refused).rfind("1 of 46850 tweets (0%), 1 of 3000 cascades", 0),
            0u);

  struct Case {
    std::optional<kafka::ClientProblem> problem;
    std::string obstacle;
  };
  const Case cases[] = {
      {kafka::ClientProblem{"127.0.0.1:9", "Connect to ipv4#127.0.0.1:9 failed: Connection refused", true}, refused},
      {kafka::ClientProblem{"a:1,b:2", "Local: Unknown topic", false}, "brokers a:1,b:2: Local: Unknown topic"},
      {std::nullopt, "no acknowledgement yet from brokers a:1,b:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(delivery_obstacle(c.problem, "a:1,b:2"), c.obstacle);
}

TEST(ReplayProgress, TheSimulatedTimeIsThatOfTheSlowestWorkerStillReplaying) {
  ReplayProgress progress(3);
  EXPECT_EQ(progress.simulated_time(), 0u);
  progress.worker_at(0, 500);
  progress.worker_at(1, 200);
  progress.worker_at(2, 900);
  EXPECT_EQ(progress.simulated_time(), 200u);
  progress.worker_done(1);
  EXPECT_EQ(progress.simulated_time(), 500u);
  progress.worker_done(0);
  progress.worker_done(2);
  EXPECT_EQ(progress.simulated_time(), 900u) << "all ended: the furthest";
}

// A worker's counts of cascades reach the shared totals when published and when the worker's tally goes, each
// once, beside another worker's.
TEST(CascadeTally, AddsWhatItCountedToTheSharedTotalsOnce) {
  ReplayProgress progress(2);
  {
    CascadeTally first(progress);
    CascadeTally second(progress);
    for (int i = 0; i < 3; ++i) first.begun();
    first.finished(2);
    second.begun();
    first.publish();
    EXPECT_EQ(progress.cascades_begun.load(), 3u);
    EXPECT_EQ(progress.cascades_finished.load(), 2u);
    first.publish();
    EXPECT_EQ(progress.cascades_begun.load(), 3u) << "published once";
    first.begun();
    first.finished(5);
    second.finished(1);
  }
  EXPECT_EQ(progress.cascades_begun.load(), 5u);
  EXPECT_EQ(progress.cascades_finished.load(), 6u);
}

TEST(EstimatedReplaySpan, ChainsTheCascadesOfTheLargestFoldOverItsSlots) {
  auto params = replay_test::make_params("number_of_threads 2\nmax_number_of_cascades 10\n"
                                         "cascade_random_start_time_range 10\n");  // offsets 0 to 600 s
  ReplayPlan plan;
  plan.cascades = 201;  // folds of 101 and 100
  plan.mean_cascade_span = 700;
  plan.longest_cascade_span = 5000;
  // 101 cascades over 10 slots, each 700 s plus a 300 s offset on average.
  EXPECT_DOUBLE_EQ(estimated_replay_span(plan, *params), 10.1 * 1000);
  plan.longest_cascade_span = 50000;
  EXPECT_DOUBLE_EQ(estimated_replay_span(plan, *params), 50600) << "never shorter than the longest cascade";
  plan.cascades = 0;
  EXPECT_EQ(estimated_replay_span(plan, *params), 0);
}

}  // namespace
}  // namespace virelle
