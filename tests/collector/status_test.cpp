// The collector's status: the lag read from the client's statistics, the
// status, caught-up and exit lines, the client's log lines passed on, and the
// effective configuration written at start.
#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collectorParams.hpp"
#include "status/collector_status.hpp"
#include "kafka/broker_reach.hpp"
#include "kafka/consumer_events.hpp"
#include "kafka/partition_lag.hpp"
#include "temp_file.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using testing::TempFile;

// One partition's statistics, with the fields the lag is read from.
struct PartitionFields {
  std::int32_t partition;
  // -1001 is librdkafka's value for an offset that is not known. With it as the default, a case
  // names just the fields that matter to it, and the rest count as unknown.
  std::int64_t app = -1001, committed = -1001, lo = 0, hi = -1001, ls = -1001, next = -1001;
  // With these defaults the partition is being fetched and nothing waits in the queue, the
  // situation in which an unread partition can still be judged by its next offset.
  const char* fetch_state = "active";
  int fetch_queue = 0;
};

// Follows the layout of the client's statistics: topics by name, then partitions by number. Names
// go in unescaped, so they must need no JSON escaping.
std::string statistics(const std::string& topic, const std::vector<PartitionFields>& partitions) {
  std::string text = R"({"name": "rdkafka#consumer-1", "type": "consumer", "topics": {")" + topic +
                     R"(": {"topic": ")" + topic + R"(", "partitions": {)";
  bool first = true;
  for (const auto& p : partitions) {
    if (!first) text += ", ";
    first = false;
    // `consumer_lag` is -1 and `stored_offset` unknown in every partition, so an expected lag has
    // to come from the other offsets.
    text += "\"" + std::to_string(p.partition) + "\": {\"partition\": " + std::to_string(p.partition) +
            ", \"fetch_state\": \"" + p.fetch_state + "\", \"fetchq_cnt\": " + std::to_string(p.fetch_queue) +
            ", \"next_offset\": " + std::to_string(p.next) + ", \"app_offset\": " + std::to_string(p.app) +
            ", \"stored_offset\": -1001, \"committed_offset\": " + std::to_string(p.committed) +
            ", \"lo_offset\": " + std::to_string(p.lo) + ", \"hi_offset\": " + std::to_string(p.hi) + ", \"ls_offset\": " +
            std::to_string(p.ls) + ", \"consumer_lag\": -1}";
  }
  return text + "}}}}";
}

// The lag is the end minus the further of the read and committed positions: 100 - 63 = 37, and 100
// - 40 = 60 where 10 was read but 40 committed. The end is `ls` for read_committed (70 - 50 = 20),
// otherwise `hi` (100 - 50 = 50). With nothing read, the next offset counts if the partition is
// active and the queue empty. A partition whose low and high offsets are equal has lag 0 in either
// state.
TEST(PartitionLag, ReadFromTheStatisticsOfTheTopic) {
  // In `expected`, -1 means that the partition is known but its lag is not.
  const struct {
    const char* name;
    std::vector<PartitionFields> partitions;
    bool read_committed;
    partition_lags expected;
  } cases[] = {
      {"ReadPartWay", {{.partition = 0, .app = 63, .hi = 100, .ls = 100}}, false, {{0, 37}}},
      {"CommittedAheadOfWhatWasRead", {{.partition = 0, .app = 10, .committed = 40, .hi = 100}}, false, {{0, 60}}},
      {"ReadCommittedCountsToTheLastStableOffset", {{.partition = 2, .app = 50, .hi = 100, .ls = 70}}, true, {{2, 20}}},
      {"ReadUncommittedCountsToTheHighWatermark", {{.partition = 2, .app = 50, .hi = 100, .ls = 70}}, false, {{2, 50}}},
      {"ReadToTheEnd", {{.partition = 1, .app = 5, .hi = 5}}, false, {{1, 0}}},
      {"NothingReadYetFromAnEmptyQueue", {{.partition = 0, .hi = 8, .next = 8}}, false, {{0, 0}}},
      {"NothingReadYetWhileMessagesWait", {{.partition = 0, .hi = 8, .next = 8, .fetch_queue = 3}}, false, {{0, -1}}},
      {"EmptyPartitionWhileOthersFillTheQueue", {{.partition = 0, .hi = 0, .next = 0, .fetch_queue = 3}}, false,
       {{0, 0}}},
      {"EmptiedPartition", {{.partition = 0, .lo = 40, .hi = 40, .next = 0, .fetch_state = "offset-query"}}, false,
       {{0, 0}}},
      {"NotFetchingYet", {{.partition = 0, .hi = 8, .next = 0, .fetch_state = "offset-query"}}, false, {{0, -1}}},
      {"EndNotKnownYet", {{.partition = 0, .app = 5}}, false, {{0, -1}}},
      {"InternalPartitionLeftOut", {{.partition = -1, .app = 0, .hi = 9}, {.partition = 3, .app = 9, .hi = 9}}, false,
       {{3, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lags = read_partition_lags(statistics("tweets", c.partitions), "tweets", c.read_committed);
    // Stops here when there is no value, since the next line dereferences it.
    ASSERT_TRUE(lags.has_value());
    EXPECT_EQ(*lags, c.expected);
  }
}

// Separates three outcomes: an empty map when the document is readable but says nothing of the
// topic, -1 for a partition whose fields are unusable, and no value when the text is not a JSON
// object.
TEST(PartitionLag, OtherTopicsAndOtherDocuments) {
  EXPECT_EQ(read_partition_lags(statistics("other", {{.partition = 0, .app = 1, .hi = 9}}), "tweets", false),
            partition_lags{});
  EXPECT_EQ(read_partition_lags(R"({"name": "x"})", "tweets", false), partition_lags{});
  // The offset is a string where a number belongs. It is not converted, yet the partition stays
  // listed.
  EXPECT_EQ(read_partition_lags(R"({"topics": {"tweets": {"partitions": {"0": {"app_offset": "5"}}}}})", "tweets",
                                false),
            (partition_lags{{0, -1}}));
  // `[1, 2]` and `"text"` are valid JSON but not objects, so they are refused like the broken
  // texts.
  for (const char* text : {"", "not json", "[1, 2]", "{\"topics\": ", "\"text\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_partition_lags(text, "tweets", false).has_value());
  }
}

// An event of the client, made by hand.
class FakeEvent : public RdKafka::Event {
 public:
  // The defaults suit a statistics event, which needs no more than a type and a text; log and
  // error events add a severity, a facility or a code.
  FakeEvent(Type type, std::string text, Severity severity = EVENT_SEVERITY_INFO, std::string facility = "",
            RdKafka::ErrorCode code = RdKafka::ERR_NO_ERROR)
      : type_(type), text_(std::move(text)), severity_(severity), facility_(std::move(facility)), code_(code) {}
  Type type() const override { return type_; }
  RdKafka::ErrorCode err() const override { return code_; }
  Severity severity() const override { return severity_; }
  std::string fac() const override { return facility_; }
  std::string str() const override { return text_; }
  // From here on the answers are fixed: the tests vary neither throttling nor the broker fields,
  // and a broker's name has to be found in the text.
  int throttle_time() const override { return 0; }
  std::string broker_name() const override { return ""; }
  int broker_id() const override { return -1; }
  bool fatal() const override { return false; }

 private:
  Type type_;
  std::string text_;
  Severity severity_;
  std::string facility_;
  RdKafka::ErrorCode code_;
};

// Takes the path that the client's own statistics take, through the event callback. The status
// acts on them at the next `tick`, so a test calls that afterwards.
void feed_statistics(collector_status& status, const std::vector<PartitionFields>& partitions) {
  FakeEvent event(RdKafka::Event::EVENT_STATS, statistics("tweets", partitions));
  status.events().event_cb(event);
}

// A line end at the very end adds no empty line, and empty text gives no lines, so the size is the
// number of lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The figures differ from one another, so a count printed in the wrong place changes the text.
// With no windows in `partials_per_window`, the partial series get no breakdown in parentheses.
TEST(StatusText, CountsOpenCascadesAndLagPerAssignedPartition) {
  const work_figures figures{.events_read = 12,
                             .skipped = 1,
                             .partial_series = 3,
                             .partials_per_window = {},
                             .final_series = 2,
                             .size_messages = 4,
                             .over_below_minimum = 5,
                             .retweets_after_end = 6,
                             .retweets_of_unknown = 8};
  const std::string counts =
      "12 events read, 1 skipped; 7 cascades open; published: 3 partial series, 2 final series, 4 size messages; "
      "5 cascades over below min_cascade_size; retweets ignored: 6 after their cascade was judged over, 8 of an "
      "unknown cascade; lag: ";
  // The assigned set decides what is listed: partition 9 has a lag but is not assigned and is left
  // out, while -1 is shown as unknown.
  EXPECT_EQ(status_text(figures, 7, {0, 2, 5}, partition_lags{{0, 0}, {2, 14}, {5, -1}, {9, 3}}),
            counts + "partition 0: 0, partition 2: 14, partition 5: unknown");
  // An assigned partition that the lags do not mention is listed as unknown. Without any lags, as
  // in the next check, a single "unknown" replaces the list.
  EXPECT_EQ(status_text(figures, 7, {1}, partition_lags{}), counts + "partition 1: unknown");
  EXPECT_EQ(status_text(figures, 7, {1}, std::nullopt), counts + "unknown");
  EXPECT_EQ(status_text(figures, 7, {}, partition_lags{{0, 0}}), counts + "no partition assigned");
}

// Partial series per window: every window named from the start, in the configuration's order, a
// window listed twice once; what an aborted transaction counted is forgotten, what was settled
// stays.
TEST(StatusText, PartialSeriesPerWindow) {
  work_counts counts;
  counts.expectWindows({3600, 600});
  // Cuts the text just before " final series", so the line still ends with the number of final
  // series: the trailing 0 or 1 in the expectations.
  const auto line = [&] {
    const std::string text = status_text(counts.settled(), 0, {}, std::nullopt);
    return text.substr(0, text.find(" final series"));
  };
  EXPECT_EQ(line(), "0 events read, 0 skipped; 0 cascades open; published: 0 partial series (0 at 3600 s, 0 at 600 s), 0");
  count_published(counts.pending(), result_kind::partial_series, 600);
  count_published(counts.pending(), result_kind::partial_series, 600);
  count_published(counts.pending(), result_kind::final_series, 2000);
  // Moves the two series at 600 s and the final one into the settled figures, out of reach of the
  // `discard` that follows.
  counts.settle();
  count_published(counts.pending(), result_kind::partial_series, 3600);
  // Drops the series at 3600 s counted just before. Had it stayed, the last line would show 4
  // partial series, 2 of them at 3600 s.
  counts.discard();
  count_published(counts.pending(), result_kind::partial_series, 3600);
  count_published(counts.pending(), result_kind::size_message, 0);
  counts.settle();
  EXPECT_EQ(line(), "0 events read, 0 skipped; 0 cascades open; published: 3 partial series (1 at 3600 s, 2 at 600 s), 1");
  EXPECT_EQ(counts.settled().size_messages, 1u);
  // Settling also empties the pending figures; otherwise the next `settle` would count them a
  // second time.
  EXPECT_EQ(counts.pending().partial_series, 0u);
}

// Time is passed in, so the test waits for nothing. At 9 s no line is due; at 10 s the first is
// written; 19 s is 9 s after that one and writes none; 25 s is 15 s after it and writes the
// second. The exit line makes three.
TEST(CollectorStatus, StatusLinesEveryIntervalAndAtExit) {
  std::ostringstream out;
  const auto start = collector_status::clock::time_point{} + 1h;
  collector_status status(out, {.interval = 10s}, "tweets", false, start);
  // Figures reach the status line in two moves, counted as pending and then settled, as around a
  // commit.
  status.counts().pending().events_read = 4;
  status.counts().settle();
  status.counts().pending().events_read = 100;  // not settled: not shown
  status.tick(3, {0}, start + 9s);
  EXPECT_EQ(out.str(), "");
  status.tick(3, {0}, start + 10s);
  status.tick(3, {0}, start + 19s);
  status.tick(2, {0}, start + 25s);
  // Takes no arguments: the exit line reuses the 2 open cascades and the partitions of the last
  // `tick`.
  status.writeExit();
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 3u) << out.str();
  EXPECT_TRUE(lines[0].starts_with("collector: status: 4 events read, 0 skipped; 3 cascades open;")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("lag: unknown")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("collector: status: 4 events read, 0 skipped; 2 cascades open;")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("collector: at exit, since this start: 4 events read, 0 skipped; 2 cascades open;")) << lines[2];
}

TEST(CollectorStatus, IntervalZeroWritesOnlyTheExitLine) {
  std::ostringstream out;
  const auto start = collector_status::clock::time_point{};
  collector_status status(out, {.interval = 0s}, "tweets", false, start);
  // These facts supply the group's name and the session timeout quoted in the exit line.
  status.describeGroup({.brokers = "b:1", .group = "g", .session_timeout_ms = "45000", .instance_id = "g-h"});
  // Without this the line could not say that it waits for the group, because that reason is
  // withheld until the consumer is joining.
  status.joiningGroup();
  // Twenty ticks over 95 s, none of which may write a line.
  for (int second = 0; second < 100; second += 5) status.tick(0, {}, start + std::chrono::seconds(second));
  status.writeExit();
  EXPECT_EQ(lines_of(out.str()),
            std::vector<std::string>{"collector: at exit, since this start: 0 events read, 0 skipped; 0 cascades "
                                     "open; published: 0 partial series, 0 final series, 0 size messages; 0 "
                                     "cascades over below min_cascade_size; retweets ignored: 0 after their "
                                     "cascade was judged over, 0 of an unknown cascade; lag: no partition "
                                     "assigned (waiting for group \"g\" to assign partitions (a member that "
                                     "ended without leaving holds its partitions until its session times out: "
                                     "session.timeout.ms=45000))"});
}

TEST(CollectorStatus, CaughtUpWhenEveryAssignedPartitionReachesZero) {
  std::ostringstream out;
  // With an interval of 0 no status lines are written, so the caught-up lines are the sole output
  // and the helper below can reject everything else.
  collector_status status(out, {.interval = 0s}, "tweets", false);
  // Returns the partition list of each caught-up line so far, and fails the test on a line of
  // another form. It rereads the whole output, so the results accumulate from check to check.
  const auto caught_up_lines = [&] {
    const std::string text = out.str();
    const std::regex line("collector: caught up: lag 0 on every assigned partition \\(([0-9, ]+)\\); \\d+ events read");
    std::vector<std::string> partitions;
    for (const auto& l : lines_of(text)) {
      std::smatch match;
      if (std::regex_match(l, match, line)) partitions.push_back(match[1]);
      else ADD_FAILURE() << "unexpected line: " << l;
    }
    return partitions;
  };
  const std::set<std::int32_t> both{0, 1};
  // Both calls are needed first: a caught-up line requires a message read since the partitions
  // were taken.
  status.partitionsTaken();
  status.eventRead();
  // Not before every assigned partition's lag is known and 0.
  feed_statistics(status, {{.partition = 0, .app = 5, .hi = 9}, {.partition = 1, .app = 3, .hi = 3}});
  // Partition 0 is still 9 - 5 = 4 behind, which holds the line back although partition 1 is at 0.
  status.tick(0, both);
  // Partition 1 is missing from these statistics. Its earlier 0 is not carried over, so its lag is
  // unknown and there is still no line.
  feed_statistics(status, {{.partition = 0, .app = 9, .hi = 9}});
  status.tick(0, both);
  EXPECT_EQ(caught_up_lines(), std::vector<std::string>{});
  feed_statistics(status, {{.partition = 0, .app = 9, .hi = 9}, {.partition = 1, .app = 3, .hi = 3}});
  status.tick(0, both);
  EXPECT_EQ(caught_up_lines(), std::vector<std::string>{"0, 1"});
  // Not again while nothing new arrives...
  feed_statistics(status, {{.partition = 0, .app = 9, .hi = 9}, {.partition = 1, .app = 3, .hi = 3}});
  status.tick(0, both);
  // A tick without new statistics has nothing to judge and must not repeat the line.
  status.tick(0, both);  // no statistics since the last tick
  EXPECT_EQ(caught_up_lines().size(), 1u);
  // ...but once more after falling behind again.
  feed_statistics(status, {{.partition = 0, .app = 9, .hi = 12}, {.partition = 1, .app = 3, .hi = 3}});
  // Partition 0 is now 12 - 9 = 3 behind, which makes a further caught-up line possible.
  status.tick(0, both);
  feed_statistics(status, {{.partition = 0, .app = 12, .hi = 12}, {.partition = 1, .app = 3, .hi = 3}});
  // Just the assigned partition is judged and named, though the statistics still mention partition
  // 1.
  status.tick(0, {0});  // partition 1 was given up meanwhile
  EXPECT_EQ(caught_up_lines(), (std::vector<std::string>{"0, 1", "0"}));
}

// A collector started on a stream that is already there says when it has read it all, even when
// that happens before the statistics ever saw it behind; but not before it has read a message
// since it started and since it was last given partitions: a lag of 0 before then tells nothing
// of the input (the statistics may not know the partition's end yet, or nothing was sent yet).
TEST(CollectorStatus, CaughtUpOnlyOnceAMessageWasReadSinceTheStartAndTheLastAssignment) {
  std::ostringstream out;
  collector_status status(out, {.interval = 0s}, "tweets", false);
  // Reports partitions 0 to n - 1 as read to their end (9 of 9) and ticks with exactly those
  // assigned, so that what was read or assigned before decides whether a line appears.
  const auto lag_zero = [&](std::int32_t partitions) {
    std::vector<PartitionFields> fields;
    std::set<std::int32_t> assigned;
    for (std::int32_t p = 0; p < partitions; ++p) {
      fields.push_back({.partition = p, .app = 9, .hi = 9});
      assigned.insert(p);
    }
    feed_statistics(status, fields);
    status.tick(0, assigned);
  };
  status.partitionsTaken();
  lag_zero(1);
  // Repeated to show that lag 0 alone is not enough, however often it is reported.
  lag_zero(1);
  EXPECT_EQ(out.str(), "") << "caught up before anything was read";
  // Notes that a message arrived but leaves the counts alone, which is why the expected lines say
  // "0 events read".
  status.eventRead();
  lag_zero(1);
  lag_zero(1);
  EXPECT_EQ(lines_of(out.str()),
            std::vector<std::string>{"collector: caught up: lag 0 on every assigned partition (0); 0 events read"});
  // Given another partition: lag 0 everywhere, but nothing read since.
  feed_statistics(status, {{.partition = 0, .app = 9, .hi = 12}});
  // Takes in a lag of 12 - 9 = 3, so the line would be due again at lag 0. What holds it back next
  // is the new assignment alone.
  status.tick(0, {0});
  // Taking partitions discards the earlier `eventRead`; a new one is needed before the next line.
  status.partitionsTaken();
  lag_zero(2);
  EXPECT_EQ(lines_of(out.str()).size(), 1u) << out.str();
  status.eventRead();
  lag_zero(2);
  EXPECT_EQ(lines_of(out.str()).back(), "collector: caught up: lag 0 on every assigned partition (0, 1); 0 events read");
}

// With an empty assignment, "lag 0 on every assigned partition" would hold trivially. The
// statistics still show partition 0 at its end, and no line may come of it.
TEST(CollectorStatus, NoCaughtUpWithoutAPartition) {
  std::ostringstream out;
  collector_status status(out, {.interval = 0s}, "tweets", false);
  feed_statistics(status, {{.partition = 0, .app = 9, .hi = 9}});
  status.tick(0, {});
  EXPECT_EQ(out.str(), "");
}

// With an event handler registered, the client no longer writes its log and
// error lines itself; the handler writes them in the client's own form.
// The client's problems (errors, warnings) as one concise line each, naming the broker, the same
// one at most once per 10 s; "all brokers down" dropped; its notices (and debug lines) in its own
// form. No line in the client's own form for a problem.
TEST(ConsumerEvents, ProblemsInConciseLinesNamingTheBrokerOtherLinesInTheClientsForm) {
  std::ostringstream out;
  consumer_events events("tweets", false, out);
  // The name appears in lines kept in the client's own form, here the notice.
  events.setClientName("rdkafka#consumer-7");
  // Named in place of a broker when a problem's text does not say which one it concerns, as with
  // the timeout below.
  events.setBrokers("127.0.0.1:1,127.0.0.1:2");
  // The line for this drops the thread prefix, the "/bootstrap" suffix and the "(after 0ms ...)"
  // part, leaving the broker and the reason.
  FakeEvent refused(RdKafka::Event::EVENT_LOG,
                    "[thrd:127.0.0.1:1/bootstrap]: 127.0.0.1:1/bootstrap: Connect to ipv4#127.0.0.1:1 failed: "
                    "Connection refused (after 0ms in state CONNECT)",
                    RdKafka::Event::EVENT_SEVERITY_ERROR, "FAIL");
  // The same failure reported as an error event. It differs in the elapsed time and the
  // suppression note; once those are cut, it equals the log line and is held back as a repeat.
  FakeEvent refused_again(RdKafka::Event::EVENT_ERROR,
                          "127.0.0.1:1/bootstrap: Connect to ipv4#127.0.0.1:1 failed: Connection refused (after 1ms "
                          "in state CONNECT, 1 identical error(s) suppressed)",
                          RdKafka::Event::EVENT_SEVERITY_ERROR, "", RdKafka::ERR__TRANSPORT);
  // Tells nothing that the broker's own failure has not told, and produces no line.
  FakeEvent all_down(RdKafka::Event::EVENT_ERROR, "2/2 brokers are down", RdKafka::Event::EVENT_SEVERITY_ERROR, "",
                     RdKafka::ERR__ALL_BROKERS_DOWN);
  FakeEvent timed_out(RdKafka::Event::EVENT_LOG, "GroupCoordinator: timed out",
                      RdKafka::Event::EVENT_SEVERITY_WARNING, "REQTMOUT");
  FakeEvent notice(RdKafka::Event::EVENT_LOG, "Group \"g\": rebalance", RdKafka::Event::EVENT_SEVERITY_NOTICE,
                   "CGRPOP");
  FakeEvent throttle(RdKafka::Event::EVENT_THROTTLE, "");
  // Six events, three lines: the first refusal, the timeout and the notice. The repeat, "all
  // brokers down" and the throttle event write nothing.
  for (RdKafka::Event* event :
       std::initializer_list<RdKafka::Event*>{&refused, &refused_again, &all_down, &timed_out, &notice, &throttle})
    events.event_cb(*event);
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 3u) << out.str();
  EXPECT_EQ(lines[0], "collector: Kafka broker 127.0.0.1:1: Connect to ipv4#127.0.0.1:1 failed: Connection refused");
  EXPECT_EQ(lines[1],
            "collector: Kafka client for brokers 127.0.0.1:1,127.0.0.1:2: GroupCoordinator: timed out");
  // The client's form is the severity (5 for a notice), the time in seconds with milliseconds, the
  // facility and the client's name, separated by bars. The time varies, so a pattern is matched.
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex("%5\\|\\d+\\.\\d{3}\\|CGRPOP\\|rdkafka#consumer-7\\| Group \"g\": rebalance")))
      << lines[2];
  // The last problem, for the status.
  const auto reach = events.brokerReach();
  ASSERT_TRUE(reach.last_problem.has_value());
  EXPECT_EQ(reach.last_problem->what, "GroupCoordinator: timed out");
  // No statistics event was fed, so whether a broker is up stays unknown instead of becoming
  // false.
  EXPECT_FALSE(reach.broker_up.has_value());
}

// What the client quotes (topic names, a broker's words) is escaped, as are the facility and the
// client's name, which holds client.id.
TEST(ConsumerEvents, LogLinesAreWrittenEscaped) {
  std::ostringstream out;
  consumer_events events("tweets", false, out);
  events.setClientName("c\x1b[2J#consumer-1");
  FakeEvent log(RdKafka::Event::EVENT_LOG, "topic \"t\x1b]0;PWNED\x07\": \xc2\x9b" "1A gone\n",
                RdKafka::Event::EVENT_SEVERITY_NOTICE, "FAC\x9b");
  // A problem takes the other route, the concise line, so the broker's name cut from the text
  // needs escaping as well as the reason.
  FakeEvent problem(RdKafka::Event::EVENT_LOG, "b\x1b:1/1: topic \"t\x1b]0;PWNED\x07\" gone",
                    RdKafka::Event::EVENT_SEVERITY_WARNING, "FAC");
  events.event_cb(log);
  events.event_cb(problem);
  const auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 2u) << out.str();
  // Backslashes are doubled once for C++ and once for the pattern: four of them match the single
  // backslash that the escaped output holds.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("%5\\|\\d+\\.\\d{3}\\|FAC\\\\x9b\\|c\\\\x1b\\[2J#consumer-1\\| "
                                                    "topic \"t\\\\x1b\\]0;PWNED\\\\x07\": "
                                                    "\\\\u009b1A gone\\\\n")))
      << lines[0];
  EXPECT_EQ(lines[1], "collector: Kafka broker b\\x1b:1: topic \"t\\x1b]0;PWNED\\x07\" gone");
}

// Builds statistics with a "brokers" object and no topics. The brokers are named b0, b1 and so on,
// so that two with the same source and state remain separate entries.
std::string brokers_statistics(const std::vector<std::pair<const char*, const char*>>& sources_and_states) {
  std::string text = R"({"name": "rdkafka#consumer-1", "type": "consumer", "brokers": {)";
  int n = 0;
  for (const auto& [source, state] : sources_and_states) {
    if (n != 0) text += ", ";
    text += "\"b" + std::to_string(n++) + "\": {\"source\": \"" + source + "\", \"state\": \"" + state + "\"}";
  }
  return text + "}}";
}

// A connection counts for configured and learned brokers alone; the client's internal and logical
// entries may be UP while nothing in the cluster is reachable. A readable document without brokers
// gives false, an unreadable one gives no value.
TEST(BrokerReach, AConnectionUpToABrokerOfTheCluster) {
  const struct {
    const char* name;
    std::string statistics;
    std::optional<bool> up;
  } cases[] = {
      {"one up", brokers_statistics({{"configured", "DOWN"}, {"learned", "UP"}}), true},
      {"the bootstrap up", brokers_statistics({{"configured", "UP"}}), true},
      {"none up", brokers_statistics({{"configured", "CONNECT"}, {"learned", "DOWN"}}), false},
      {"only the client's own", brokers_statistics({{"internal", "UP"}, {"logical", "UP"}, {"configured", "DOWN"}}),
       false},
      {"no broker", R"({"name": "x"})", false},
      {"not statistics", "{truncated", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_broker_up(c.statistics), c.up);
  }
}

// Why no partition is assigned: the brokers cannot be reached (naming the broker and the client's
// reason), the client is still connecting, or the group has not given this member partitions
// (naming the session timeout it may have to wait out).
TEST(UnassignedReason, SaysWhatTheCollectorCanTell) {
  // A fixed time an hour past the clock's zero, so that subtracting the oldest problem's 600 s
  // stays above it.
  const auto now = consumer_events::clock::time_point{} + 1h;
  const group_facts group{.brokers = "h:1,h:2", .group = "g", .session_timeout_ms = "45000", .instance_id = "g-h"};
  // The last member tells whether the first names a single broker: with true the reason begins
  // "broker h:1", with false "brokers h:1,h:2".
  const kafka::ClientProblem refused{"h:1", "Connect to ipv4#10.0.0.1:1 failed: Connection refused", true};
  const kafka::ClientProblem unnamed{"h:1,h:2", "Failed to resolve 'h:1': Name or service not known", false};
  const std::string waiting =
      "waiting for group \"g\" to assign partitions (a member that ended without leaving holds its partitions "
      "until its session times out: session.timeout.ms=45000)";
  // Statistics outrank a problem: with a broker up, a problem one second old is ignored; with none
  // up, one 600 s old still explains it. The age matters when there are no statistics: at 29 s the
  // problem is given as the reason, at 31 s it no longer is.
  const struct {
    const char* name;
    int broker_up;                         // -1: no statistics
    const kafka::ClientProblem* problem;   // null: none
    std::chrono::seconds problem_age;
    std::string reason;
  } cases[] = {
      {"nothing known yet", -1, nullptr, 0s, waiting},
      {"statistics show a broker up", 1, &refused, 1s, waiting},
      {"no broker up, a problem", 0, &refused, 600s,
       "broker h:1 unreachable: Connect to ipv4#10.0.0.1:1 failed: Connection refused"},
      {"a problem that names no broker", 0, &unnamed, 0s,
       "brokers h:1,h:2 unreachable: Failed to resolve 'h:1': Name or service not known"},
      {"no broker up, no problem", 0, nullptr, 0s, "connecting to brokers h:1,h:2"},
      {"no statistics, a recent problem", -1, &refused, 29s,
       "broker h:1 unreachable: Connect to ipv4#10.0.0.1:1 failed: Connection refused"},
      {"no statistics, an old problem", -1, &refused, 31s, waiting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    consumer_events::reach reach;
    // Left without a value for -1, which is how the absence of statistics is expressed.
    if (c.broker_up >= 0) reach.broker_up = c.broker_up == 1;
    if (c.problem != nullptr) reach.last_problem = *c.problem;
    reach.problem_at = now - c.problem_age;
    EXPECT_EQ(unassigned_reason(reach, group, now), c.reason);
    // Before the consumer joins the group, it waits for nothing there.
    EXPECT_EQ(unassigned_reason(reach, group, now, false), c.reason == waiting ? "" : c.reason);
  }
}

// The status line names the reason; the client's words in it are escaped.
TEST(CollectorStatus, WithoutAPartitionTheLineSaysWhy) {
  std::ostringstream out;
  // The real time, unlike the made-up ones in other tests: the event callback takes no time
  // argument, so ticks have to be on the same clock as the events.
  const auto start = collector_status::clock::now();
  collector_status status(out, {.interval = 1s}, "tweets", false, start);
  status.describeGroup({.brokers = "h:1", .group = "g", .session_timeout_ms = "6000", .instance_id = "g-h"});
  // No broker is up, which allows the refusal to be given as the reason.
  FakeEvent stats(RdKafka::Event::EVENT_STATS, brokers_statistics({{"configured", "DOWN"}}));
  FakeEvent refused(RdKafka::Event::EVENT_ERROR, "h:1/bootstrap: Connect to h:1 failed: \x1b[2J",
                    RdKafka::Event::EVENT_SEVERITY_ERROR, "", RdKafka::ERR__TRANSPORT);
  status.events().event_cb(stats);
  status.events().event_cb(refused);
  // One second is the whole interval, so this single tick writes the status line.
  status.tick(0, {}, start + 1s);
  const auto lines = lines_of(out.str());
  // The refusal appears twice: on a line of its own when the event arrives, and again as the
  // reason in the status line.
  ASSERT_EQ(lines.size(), 2u) << out.str();
  EXPECT_EQ(lines[0], "collector: Kafka broker h:1: Connect to h:1 failed: \\x1b[2J");
  EXPECT_TRUE(lines[1].ends_with("; lag: no partition assigned (broker h:1 unreachable: Connect to h:1 failed: "
                                 "\\x1b[2J)"))
      << lines[1];
}

TEST(ConsumerEvents, StatisticsThatCannotBeReadKeepTheLastLags) {
  std::ostringstream out;
  consumer_events events("tweets", false, out);
  // Before the first statistics there is nothing to take, which is not the same as an empty set of
  // lags.
  EXPECT_FALSE(events.takeLags().has_value());
  FakeEvent good(RdKafka::Event::EVENT_STATS, statistics("tweets", {{.partition = 0, .app = 1, .hi = 4}}));
  FakeEvent bad(RdKafka::Event::EVENT_STATS, "{truncated");
  events.event_cb(good);
  // Arrives after the good one and before anything is taken, so it must not replace the pending
  // lag of 4 - 1 = 3.
  events.event_cb(bad);
  EXPECT_EQ(events.takeLags(), (partition_lags{{0, 3}}));
  EXPECT_FALSE(events.takeLags().has_value());  // taken
  // Unreadable statistics are passed over silently.
  EXPECT_EQ(out.str(), "");
}

// Ends inside [consumerConfig], so a test can append consumer options directly and then open
// [producerConfig]. The window of 600 is listed twice on purpose, to see that the repetition is
// shown.
const std::string required =
    "[kafka]\nbrokers=b:1\n[topic]\nin=tweets\nout_series=s\nout_properties=p\n[times]\nobservation=600\n"
    "observation=600\nobservation=3600\nterminated=1800\n[cascade]\nmin_cascade_size=10\n[consumerConfig]\n"
    "offset_reset=earliest\ngroup_id=g\n";

// Checks the order of the first lines in full and the later ones by searching, with secrets
// replaced by `***`.
TEST(ConfigurationLines, EverySettingWindowAndClientOptionSecretsHidden) {
  const TempFile file(required +
                      "sasl.password=hunter2\nsession.timeout.ms=6000\n[producerConfig]\nssl.key.password=k\n"
                      "linger.ms=5\n");
  const params::collector config(file.path());
  const auto lines = configuration_lines(config, processing_settings{}, report_settings{}, result_format::text);
  // The [processing], [report] and [output] lines show defaults, since the file has no such
  // sections. The brokers, the offset reset and the group id come back under the client's own
  // option names.
  const std::vector<std::string> expected_start = {
      "[kafka] brokers=b:1",
      "[topic] in=tweets",
      "[topic] out_series=s",
      "[topic] out_properties=p",
      "[times] observation=600",
      "[times] observation=600",
      "[times] observation=3600",
      "[times] terminated=1800",
      "[cascade] min_cascade_size=10",
      "[processing] guarantee=at_least_once",
      "[processing] flush_each_result=false",
      "[processing] close_timeout_ms=10000",
      "[report] interval=10",
      "[output] format=text",
      "consumer option bootstrap.servers=b:1",
      "consumer option auto.offset.reset=earliest",
      "consumer option group.id=g",
  };
  // Guards the iterator arithmetic below, which would run past the end of a shorter list.
  ASSERT_GE(lines.size(), expected_start.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected_start.size())),
            expected_start);
  // Every line gets a line end, so searching for "linger.ms=5\n" matches the complete value and
  // not the start of a longer one such as 50.
  const std::string all = [&] {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }();
  // `statistics.interval.ms` and `message.max.bytes` are not in the file: options that the program
  // sets itself are listed too.
  for (const char* shown : {"consumer option statistics.interval.ms=1000\n", "consumer option sasl.password=***\n",
                            "consumer option session.timeout.ms=6000\n", "producer option ssl.key.password=***\n",
                            "producer option linger.ms=5\n", "producer option message.max.bytes=16777216\n"})
    EXPECT_NE(all.find(shown), std::string::npos) << shown << " not in\n" << all;
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  // The key's password is the single letter k, so it is searched for with the equals sign and the
  // line end around it.
  EXPECT_EQ(all.find("=k\n"), std::string::npos) << all;
}

// With no window configured, a line says so and what follows from it, instead of the setting being
// left out.
TEST(ConfigurationLines, ExactlyOnceSettingsAndNoWindow) {
  const TempFile file(
      "[kafka]\nbrokers=b:1\n[topic]\nin=i\nout_series=s\nout_properties=p\n[times]\nterminated=5\n[cascade]\n"
      "min_cascade_size=1\n[consumerConfig]\ngroup_id=g\n");
  const params::collector config(file.path());
  processing_settings processing;
  // The guarantee brings in settings that the file does not contain:
  // `isolation.level=read_committed` for the consumer and a transactional id for the producer.
  processing.guarantee = delivery_guarantee::exactly_once;
  processing.state_topic = "g-state";
  processing.transactional_id = "g-host";
  const auto lines = configuration_lines(config, processing, {.interval = 0s}, result_format::json);
  const std::string all = [&] {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }();
  // The commit interval of 100 ms and the replication factor of -1 are defaults, as the test sets
  // neither.
  for (const char* shown : {"[times] observation: none (no partial series, no size messages)\n",
                            "[processing] guarantee=exactly_once\n", "[processing] commit_interval_ms=100\n",
                            "[processing] state_topic=g-state\n", "[processing] transactional_id=g-host\n",
                            "[processing] state_replication_factor=-1\n", "[report] interval=0\n",
                            "[output] format=json\n", "consumer option isolation.level=read_committed\n",
                            "producer option transactional.id=g-host\n"})
    EXPECT_NE(all.find(shown), std::string::npos) << shown << " not in\n" << all;
}

// flush_each_result is a setting of the at-least-once mode only: shown there as set, absent with exactly_once.
TEST(ConfigurationLines, FlushEachResultIsShownForTheAtLeastOnceGuaranteeOnly) {
  const TempFile file(required);
  const params::collector config(file.path());
  // Lists the lines for given settings with the rest unchanged, so the two guarantees are compared
  // on the same configuration.
  const auto listed = [&](const processing_settings& processing) {
    std::string text;
    for (const auto& line : configuration_lines(config, processing, report_settings{}, result_format::text))
      text += line + "\n";
    return text;
  };
  processing_settings processing;
  processing.flush_each_result = true;
  // The leading line end ties the match to the start of a line. The setting is never on the first
  // line, which is the brokers' one.
  EXPECT_NE(listed(processing).find("\n[processing] flush_each_result=true\n"), std::string::npos);
  // Resets the settings before the guarantee changes, so `flush_each_result` is back at its
  // default; with exactly_once the line must be absent altogether, not shown as false.
  processing = {};
  processing.guarantee = delivery_guarantee::exactly_once;
  const std::string exactly_once = listed(processing);
  EXPECT_EQ(exactly_once.find("flush_each_result"), std::string::npos) << exactly_once;
}

// Every option the client treats as sensitive, in any letter case, and any that looks like a
// secret: the start-up configuration shows none of their values.
TEST(ConfigurationLines, ValuesOfSensitiveOptionsAreHidden) {
  // "alice" is given twice, as the user name and inside the OAuth configuration, so both options
  // have to be hidden for the search at the end to find nothing.
  const TempFile file(required +
                      "sasl.username=alice\nsasl.oauthbearer.config=principal=alice\nSASL.PASSWORD=hunter2\n"
                      "ssl.key.pem=pem\nssl.ca.pem=capem\nsession.timeout.ms=6000\n[producerConfig]\n"
                      "ssl.keystore.password=ks\nsasl.oauthbearer.client.secret=cs\nmy.api.token=tk\n"
                      "ssl.key.passwd=pw\nclient.id=me\n");
  const params::collector config(file.path());
  const auto lines = configuration_lines(config, processing_settings{}, report_settings{}, result_format::text);
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  // The option names keep the letter case of the file, as `SASL.PASSWORD` shows; just the value is
  // replaced.
  for (const char* hidden :
       {"consumer option sasl.username=***\n", "consumer option sasl.oauthbearer.config=***\n",
        "consumer option SASL.PASSWORD=***\n", "consumer option ssl.key.pem=***\n", "consumer option ssl.ca.pem=***\n",
        "producer option ssl.keystore.password=***\n", "producer option sasl.oauthbearer.client.secret=***\n",
        "producer option my.api.token=***\n", "producer option ssl.key.passwd=***\n"})
    EXPECT_NE(all.find(hidden), std::string::npos) << hidden << " not in\n" << all;
  // Harmless options keep their values, so hiding everything would fail here.
  for (const char* shown : {"consumer option session.timeout.ms=6000\n", "producer option client.id=me\n"})
    EXPECT_NE(all.find(shown), std::string::npos) << shown << " not in\n" << all;
  // Short values are searched for with the equals sign, since "pem" alone also occurs in option
  // names.
  for (const char* secret : {"alice", "hunter2", "=pem", "capem", "=ks", "=cs", "=tk", "=pw"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
}

// The path, the settings and the client options are the file's text: written to the terminal,
// their escape sequences and line ends are shown escaped.
TEST(CollectorStatus, TheConfigurationIsWrittenEscaped) {
  // Puts control bytes into broker, topic and client option values, both as a UTF-8 character (c2
  // 9b) and as a lone 9b. The literal is split before "2J" so that the 2 is not taken into the hex
  // escape.
  const TempFile file("[kafka]\nbrokers=b:1\x1b]0;PWNED\x07\n[topic]\nin=i\xc2\x9b" "2J\nout_series=s\x9b\n"
                      "out_properties=p\n[times]\nterminated=5\n[cascade]\nmin_cascade_size=1\n[consumerConfig]\n"
                      "group_id=g\nclient.id=c\x1b[2J\n");
  const params::collector config(file.path());
  std::ostringstream out;
  collector_status status(out, report_settings{}, "i", false);
  // The path is escaped along with the settings; it comes from the command line or a caller, not
  // from the file's contents.
  status.writeConfiguration("dir/\x1b[1Acollector.ini",
                            configuration_lines(config, processing_settings{}, report_settings{}, result_format::text));
  const std::string text = out.str();
  for (const char* shown : {"collector: configuration of \"dir/\\x1b[1Acollector.ini\" (defaults filled in):\n",
                            "collector:   [kafka] brokers=b:1\\x1b]0;PWNED\\x07\n",
                            "collector:   [topic] in=i\\u009b2J\n", "collector:   [topic] out_series=s\\x9b\n",
                            "collector:   consumer option client.id=c\\x1b[2J\n"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " not in\n" << text;
  // No raw control byte may remain anywhere in the output. Searching for the byte 9b also catches
  // an unescaped c2 9b, which contains it.
  for (const char raw : {'\x1b', '\x07', '\x9b'}) EXPECT_EQ(text.find(raw), std::string::npos) << text;
}

}  // namespace
}  // namespace virelle
