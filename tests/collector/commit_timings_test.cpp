// What the exactly-once mode says of its commits: how many, and how long they
// took over the last status interval.
#include <gtest/gtest.h>

#include <sstream>

#include "status/collector_status.hpp"
#include "status/commit_timings.hpp"

namespace virelle {
namespace {

using std::chrono::microseconds;

// Checks how commit durations become the transactions line and where that line stands among the
// collector's status output. Recording adds to a running total and to the current interval; taking
// the text reports both and empties only the interval. The status object takes the same text at a
// tick and at exit, so every taking affects what the next one shows.
TEST(CommitTimings, MedianAndMaxAreThoseOfTheCommitsSinceTheLastText) {
  commit_timings timings;
  EXPECT_EQ(timings.takeText(), "transactions: 0 committed; commit latency over the interval: none");
  for (const int took : {12'000, 3'500, 80'250, 4'000, 9'000}) timings.record(microseconds(took));
  // Sorted, the durations are 3.5, 4, 9, 12 and 80.25 ms, so the median is the third. 80.25 is
  // exactly halfway and is printed as 80.2.
  EXPECT_EQ(timings.takeText(), "transactions: 5 committed; commit latency over the last 5: median 9.0 ms, max 80.2 ms");
  timings.record(microseconds(1'000));
  EXPECT_EQ(timings.takeText(), "transactions: 6 committed; commit latency over the last 1: median 1.0 ms, max 1.0 ms");
  EXPECT_EQ(timings.takeText(), "transactions: 6 committed; commit latency over the interval: none");
}

TEST(CommitTimings, StatusAndExitLinesComeAfterTheCommitLineOnceATransactionCommitted) {
  std::ostringstream out;
  report_settings report;
  report.interval = std::chrono::seconds(1);
  const auto start = collector_status::clock::now();
  // The tests pass the time in, so intervals of 1 s elapse without sleeping.
  collector_status status(out, report, "in", true, start);
  status.tick(0, {}, start + std::chrono::seconds(2));
  EXPECT_EQ(out.str().find("transactions:"), std::string::npos) << "no commit yet, no line: " << out.str();
  status.commits().record(microseconds(2'000));
  status.tick(0, {}, start + std::chrono::seconds(4));
  status.writeExit();
  const std::string text = out.str();
  const auto commits = text.find("collector: transactions: 1 committed; commit latency over the last 1: median 2.0 ms");
  // The first status line came before any commit, so the order is checked against the second.
  const auto second_status = text.find("collector: status:", text.find("collector: status:") + 1);
  ASSERT_NE(commits, std::string::npos) << text;
  EXPECT_LT(commits, second_status) << text;
  // The second tick already took the one duration, hence "none" beside a total of 1.
  EXPECT_NE(text.find("collector: transactions: 1 committed; commit latency over the interval: none\ncollector: at exit, since this start:"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace virelle
