/*
 * Composes the collector's status text and decides when it is written. configuration_lines and
 * status_text only build strings from their arguments, while collector_status holds the state
 * between calls and does the writing. Each tick stores the current figures, takes lag statistics
 * that have arrived, which may produce the caught up line, and writes a status line once the
 * interval is over. writeExit builds its text from the same stored state, so it shows the
 * partitions and open cascades of the last tick.
 */
#include "status/collector_status.hpp"

#include <charconv>

#include "config/client_options.hpp"
#include "kafka/kafka_client.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

namespace {

// A whole number of seconds read from the file, as the file wrote it.
std::string whole(double value) {
  // Fixed notation without decimals turns 3600.0 into 3600, where std::to_string would give
  // 3600.000000. to_chars writes no terminating null, so the string has to end at result.ptr.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 0);
  return std::string(text, result.ptr);
}

std::string millis(std::chrono::milliseconds duration) { return std::to_string(duration.count()); }

void add_options(std::vector<std::string>& lines, const char* client, const Configuration& options) {
  for (const auto& [name, value] : options) lines.push_back(std::string(client) + " option " + name + "=" + shown_value(name, value));
}

}  // namespace

std::vector<std::string> configuration_lines(const params::collector& config, const processing_settings& processing,
                                             const report_settings& report, result_format format) {
  std::vector<std::string> lines;
  lines.push_back("[kafka] brokers=" + config.kafka.brokers);
  lines.push_back("[topic] in=" + config.topic.in);
  lines.push_back("[topic] out_series=" + config.topic.out_series);
  lines.push_back("[topic] out_properties=" + config.topic.out_properties);
  if (config.times.observation.empty())
    lines.push_back("[times] observation: none (no partial series, no size messages)");
  for (const double window : config.times.observation) lines.push_back("[times] observation=" + whole(window));
  if (config.times.terminated) lines.push_back("[times] terminated=" + std::to_string(*config.times.terminated));
  if (config.min_cascade_size) lines.push_back("[cascade] min_cascade_size=" + std::to_string(*config.min_cascade_size));
  // The guarantee decides which settings are listed: the transaction and state topic settings only
  // under exactly_once, flush_each_result only otherwise.
  const bool exactly_once = processing.guarantee == delivery_guarantee::exactly_once;
  lines.push_back(std::string("[processing] guarantee=") + (exactly_once ? "exactly_once" : "at_least_once"));
  if (exactly_once) {
    lines.push_back("[processing] commit_interval_ms=" + millis(processing.commit_interval));
    lines.push_back("[processing] state_topic=" + processing.state_topic);
    lines.push_back("[processing] transactional_id=" + processing.transactional_id);
    lines.push_back("[processing] state_replication_factor=" + std::to_string(processing.state_replication_factor));
  } else {
    lines.push_back(std::string("[processing] flush_each_result=") + (processing.flush_each_result ? "true" : "false"));
  }
  lines.push_back("[processing] close_timeout_ms=" + millis(processing.close_timeout));
  lines.push_back("[report] interval=" + std::to_string(report.interval.count()));
  std::string metrics_address;  // the last one counts
  for (const auto& [key, value] : config.report.settings)
    if (key == "metrics_address") metrics_address = value;
  if (!metrics_address.empty()) lines.push_back("[report] metrics_address=" + metrics_address);
  lines.push_back(std::string("[output] format=") + format_name(format));
  add_options(lines, "consumer", consumer_configuration(config, processing));
  add_options(lines, "producer", producer_configuration(config, processing));
  return lines;
}

std::string status_text(const work_figures& figures, std::size_t open_cascades, const std::set<std::int32_t>& assigned,
                        const std::optional<partition_lags>& lags, const std::string& unassigned) {
  std::string text = std::to_string(figures.events_read) + " events read, " + std::to_string(figures.skipped) +
                     " skipped; " + std::to_string(open_cascades) + " cascades open; published: " +
                     std::to_string(figures.partial_series) + " partial series";
  const auto& windows = figures.partials_per_window.windows();
  // Windows of 600 and 1200 seconds with 5 and 3 series give " (5 at 600 s, 3 at 1200 s)". A
  // single window both opens and closes the parentheses.
  for (std::size_t i = 0; i < windows.size(); ++i)
    text += (i == 0 ? " (" : ", ") + std::to_string(windows[i].second) + " at " + whole(windows[i].first) + " s" +
            (i + 1 == windows.size() ? ")" : "");
  text += ", " + std::to_string(figures.final_series) + " final series, " + std::to_string(figures.size_messages) +
          " size messages; " + std::to_string(figures.over_below_minimum) +
          " cascades over below min_cascade_size; retweets ignored: " + std::to_string(figures.retweets_after_end) +
          " after their cascade was judged over, " + std::to_string(figures.retweets_of_unknown) +
          " of an unknown cascade; lag: ";
  // Tested before the lags, so that a collector without partitions gives the reason even while it
  // still holds earlier statistics.
  if (assigned.empty())
    return text + "no partition assigned" + (unassigned.empty() ? "" : " (" + terminal_text(unassigned) + ")");
  if (!lags) return text + "unknown";
  bool first = true;
  for (const std::int32_t partition : assigned) {
    if (!first) text += ", ";
    first = false;
    const auto found = lags->find(partition);
    text += "partition " + std::to_string(partition) + ": ";
    // A missing partition and a negative lag both read as unknown: with lag 5 for partition 0 and
    // -1 for partition 1, the assigned set 0, 1, 2 shows 5, unknown, unknown.
    text += found == lags->end() || found->second < 0 ? std::string("unknown") : std::to_string(found->second);
  }
  return text;
}

collector_status::collector_status(std::ostream& out_, const report_settings& report, std::string topic,
                                   bool read_committed, clock::time_point start, kafka::ProblemLines* problems)
    : out(out_),
      interval(report.interval),
      next_line(start + report.interval),
      client_events(std::move(topic), read_committed, out_, problems) {}

void collector_status::describeGroup(const group_facts& facts) {
  group = facts;
  client_events.setBrokers(facts.brokers);
}

void collector_status::writeConfiguration(const std::string& path, const std::vector<std::string>& lines) {
  // The settings and the client options are the file's text.
  out << "collector: configuration of " << quoted_terminal_text(path) << " (defaults filled in):\n";
  for (const auto& line : lines) out << "collector:   " << terminal_text(line) << '\n';
  out.flush();
}

// The figures are stored and the lags taken before the interval is looked at, because writeExit
// needs the latest figures and the caught up line must not wait for a periodic one, which may be
// switched off.
void collector_status::tick(std::size_t open_cascades_now, const std::set<std::int32_t>& assigned_now,
                            clock::time_point now) {
  open_cascades = open_cascades_now;
  if (assigned_now != assigned) assigned = assigned_now;
  take_lags(assigned_now);
  // Zero switches the periodic line off. With an interval of 60 s, a line due at 60 s but written
  // by a tick at 95 s is followed by one due at 155 s.
  if (interval == clock::duration::zero() || now < next_line) return;
  if (timings.committed() != 0) out << "collector: " << timings.takeText() << '\n';
  out << "collector: status: " << text(now) << std::endl;
  // The next line one interval after this one, however late this one came.
  next_line = now + interval;
}

void collector_status::writeExit() {
  // takeText empties its interval, so these latencies cover only the commits since the last status
  // line, while the total covers the whole run.
  if (timings.committed() != 0) out << "collector: " << timings.takeText() << '\n';
  // A restarted collector counts from 0 again: the line says so, so that its
  // figures are not taken for the topic's.
  out << "collector: at exit, since this start: " << text(clock::now()) << std::endl;
}

void collector_status::take_lags(const std::set<std::int32_t>& assigned_now) {
  auto taken = client_events.takeLags();
  // Without new statistics the earlier lags stay for the status text, and catching up is not
  // judged again.
  if (!taken) return;
  lags = std::move(taken);
  // Starts as false without partitions, since the loop below would otherwise leave an empty set
  // counted as all zero.
  bool all_zero = !assigned_now.empty();
  bool any_above = false;
  for (const std::int32_t partition : assigned_now) {
    const auto found = lags->find(partition);
    // A partition missing from the statistics counts as -1, neither zero nor above: it holds back
    // the caught up line but does not set behind.
    const std::int64_t lag = found == lags->end() ? -1 : found->second;
    if (lag > 0) any_above = true;
    if (lag != 0) all_zero = false;
  }
  if (any_above) {
    // Lags of 0 and 7 set the flag, 0 and 0 later write the line and clear it, and further zeros
    // write nothing. If partitions are taken after 10 messages, both event counters stand at 10
    // and the line waits for an 11th.
    behind = true;
  } else if (behind && all_zero && events_seen > events_at_assignment) {
    behind = false;
    std::string partitions;
    for (const std::int32_t partition : assigned_now) partitions += (partitions.empty() ? "" : ", ") + std::to_string(partition);
    out << "collector: caught up: lag 0 on every assigned partition (" << partitions << "); "
        << work.settled().events_read << " events read" << std::endl;
  }
}

std::string collector_status::text(clock::time_point now) const {
  // The reason is worked out only without partitions, the one case in which status_text uses it.
  return status_text(work.settled(), open_cascades, assigned, lags,
                     assigned.empty() ? unassigned_reason(client_events.brokerReach(), group, now, joining) : std::string());
}

}  // namespace virelle
