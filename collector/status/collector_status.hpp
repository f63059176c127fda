// The collector's status on standard error: its effective configuration at
// start, then what it has done every report interval and at exit, and a line
// whenever it has caught up with its input.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "collectorParams.hpp"
#include "status/commit_timings.hpp"
#include "status/exactly_once_counts.hpp"
#include "kafka/consumer_events.hpp"
#include "config/output_format.hpp"
#include "kafka/partition_lag.hpp"
#include "config/processing_settings.hpp"
#include "config/report_settings.hpp"
#include "status/unassigned_reason.hpp"
#include "status/work_counts.hpp"

namespace virelle {

class collector_metrics;

// The lines of the effective configuration, without the "collector: " head:
// one per setting as the collector uses it (defaults filled in, one per
// observation window), then one per client option of the consumer and of the
// producers, in the order the client gets them, the values of secret options
// (is_secret_option) shown as "***".
std::vector<std::string> configuration_lines(const params::collector& config, const processing_settings& processing,
                                             const report_settings& report, result_format format);

// "<N> events read, <N> skipped; <N> cascades open; published: <N> partial
// series (<N> at <W> s, ...), <N> final series, <N> size messages; <N>
// cascades over below min_cascade_size; retweets ignored: <N> after their
// cascade was judged over, <N> of an unknown cascade; lag: <lags>"
// with one "<N> at <W> s" per window of figures.partials_per_window (none, and
// no parentheses, without windows),
// where <lags> is "partition P: L" for each partition of `assigned` (L
// "unknown" when `lags` does not tell), "unknown" without any statistics yet,
// and "no partition assigned (<unassigned>)" without partitions (without the
// parentheses when `unassigned` is empty), `unassigned` passed through
// terminal_text.
std::string status_text(const work_figures& figures, std::size_t open_cascades, const std::set<std::int32_t>& assigned,
                        const std::optional<partition_lags>& lags, const std::string& unassigned = {});

class collector_status {
 public:
  using clock = std::chrono::steady_clock;

  // Lines go to `out`; `topic` and `read_committed` describe the consumer
  // and `problems` writes its problems (see consumer_events).
  collector_status(std::ostream& out, const report_settings& report, std::string topic, bool read_committed,
                   clock::time_point start = clock::now(), kafka::ProblemLines* problems = nullptr);

  // The consumer's brokers, group and session timeout, which the status
  // names while no partition is assigned (unassigned_reason).
  void describeGroup(const group_facts& facts);
  const group_facts& groupFacts() const noexcept { return group; }

  // "collector: configuration of <path> (defaults filled in):" and the
  // configuration lines, each as "collector:   <line>", the path and the lines
  // passed through terminal_text.
  void writeConfiguration(const std::string& path, const std::vector<std::string>& lines);

  // The counts the modes keep (work_counts.hpp).
  work_counts& counts() noexcept { return work; }
  // To register with the consumer (tweetConsumer).
  consumer_events& events() noexcept { return client_events; }

  // An input message read (decoded or not), and partitions newly taken:
  // "caught up" waits for a message read since the start and since the last
  // partitions taken.
  void eventRead() noexcept { ++events_seen; }
  void partitionsTaken() noexcept { events_at_assignment = events_seen; }
  // The consumer has subscribed: from now on, having no partition means
  // waiting for the group.
  void joiningGroup() noexcept { joining = true; }

  // Called after every poll of the input with the cascades open in the
  // processors and the partitions assigned: takes the statistics that arrived,
  // writes "collector: caught up: ..." when the lag of every partition in
  // `assigned` is 0 and a message was read since the start and since the last
  // partitions were taken, for the first time, or for the first time since one
  // of them was above 0, and
  // "collector: status: <status_text>" when an interval has passed.
  void tick(std::size_t open_cascades, const std::set<std::int32_t>& assigned, clock::time_point now = clock::now());

  // "collector: at exit, since this start: <status_text>" with the settled
  // counts and what the last tick saw.
  void writeExit();

  // The exactly-once mode's commits. Once one is recorded, every status line
  // and the exit line come after a line "collector: <commit_timings text>".
  commit_timings& commits() noexcept { return timings; }
  exactly_once_counts& exactlyOnce() noexcept { return exactly_once; }

  // What the metrics show besides the counts: the lags of the last
  // statistics and the cascades open at the last tick.
  const std::optional<partition_lags>& lastLags() const noexcept { return lags; }
  std::size_t openCascades() const noexcept { return open_cascades; }

  // The metrics endpoint the loop publishes to, if any (it must outlive the
  // loop).
  void attachMetrics(collector_metrics* endpoint) noexcept { metrics_endpoint = endpoint; }
  collector_metrics* metrics() const noexcept { return metrics_endpoint; }

 private:
  void take_lags(const std::set<std::int32_t>& assigned);
  std::string text(clock::time_point now) const;

  std::ostream& out;
  clock::duration interval;  // zero: no periodic line
  clock::time_point next_line;
  consumer_events client_events;
  work_counts work;
  std::optional<partition_lags> lags;  // of the last statistics, for the partitions assigned then
  std::set<std::int32_t> assigned;     // the partitions assigned at the last statistics
  std::size_t open_cascades = 0;       // at the last tick
  commit_timings timings;
  exactly_once_counts exactly_once;
  collector_metrics* metrics_endpoint = nullptr;
  // Whether "caught up" is due once every lag is 0: from the start (so that
  // a collector that reads a finished stream says when it is through), and
  // whenever a lag above 0 was seen since the last "caught up".
  bool behind = true;
  std::uint64_t events_seen = 0;           // input messages read since the start
  std::uint64_t events_at_assignment = 0;  // events_seen when partitions were last taken
  group_facts group;
  bool joining = false;
};

}  // namespace virelle
