// Liveness: a loop that has not turned for longer than its bound is reported, and recovers.
#include <gtest/gtest.h>

#include "metrics/heartbeat.hpp"

namespace virelle::metrics {
namespace {

using namespace std::chrono_literals;

TEST(Heartbeat, HealthyWithinTheBoundAndNotAfterItUntilTheNextBeat) {
  const auto start = heartbeat::clock::now();
  heartbeat loop("the poll loop", 10s, start);
  EXPECT_TRUE(loop.check(start + 10s).ok);
  const probe_answer late = loop.check(start + 12'300ms);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.reason, "the poll loop has not turned for 12.3 s (the bound is 10.0 s)");
  loop.beat(start + 12s);
  EXPECT_TRUE(loop.check(start + 12'300ms).ok);
  EXPECT_FALSE(loop.check(start + 22'001ms).ok);
}

}  // namespace
}  // namespace virelle::metrics
