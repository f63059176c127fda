/*
 * Renders one snapshot of the processing loop as Prometheus text. A family with labels is opened
 * with its type and help before its samples are added, while a single value is written by one
 * call. The families common to both delivery modes come first, then those of the exactly-once
 * mode, then the facts about the process. Nothing is read from the running loop here, so the
 * loop's figures in one answer belong to the same moment.
 */
#include "scrape/collector_exposition.hpp"

#include "input/skip_reason.hpp"
#include "metrics/exposition.hpp"
#include "metrics/process_facts.hpp"

namespace virelle {

namespace {

using metrics::metric_type;

// Read with the same index as the counts, so the order here must match the one in which the counts
// are passed: partial series, final series, size messages.
constexpr const char* kind_names[result_kind_count] = {"partial_series", "final_series", "size"};

// Writes one family with a sample for each kind of result, zeros included, so that a kind is
// visible before its first result.
void results(metrics::exposition& out, const std::string& name, const char* help, const collector_topics& topics,
             const std::array<std::uint64_t, result_kind_count>& by_kind) {
  out.family(name, metric_type::counter, help);
  for (std::size_t kind = 0; kind < result_kind_count; ++kind) {
    // Partial and final series share a topic and differ only in the "kind" label; size messages
    // have a topic of their own.
    const std::string& topic = kind == static_cast<std::size_t>(result_kind::size_message) ? topics.sizes : topics.series;
    out.sample(name, {{"topic", topic}, {"kind", kind_names[kind]}}, by_kind[kind]);
  }
}

}  // namespace

std::string collector_exposition(const collector_snapshot& snapshot, const collector_topics& topics, bool exactly_once,
                                 bool ready) {
  const std::string prefix = "virelle_collector_";
  const work_figures& counts = snapshot.counts;
  metrics::exposition out;

  out.counter(prefix + "events_read_total", "Input messages of the assigned partitions read, decoded or not.",
          counts.events_read);
  out.family(prefix + "events_skipped_total", metric_type::counter,
             "Input messages that could not be decoded, by the part that could not be.");
  // Reasons that have not occurred are written as 0, which gives a rate over the series a starting
  // value.
  for (std::size_t reason = 0; reason < skip_reason_count; ++reason)
    out.sample(prefix + "events_skipped_total", {{"reason", skip_reason_name(static_cast<skip_reason>(reason))}},
               counts.skipped_by_reason[reason]);
  // The same counters serve both modes and only the help text changes. The three separate counts
  // are put in the order of kind_names here, whereas the refused ones below are already an array
  // by kind.
  results(out, prefix + "results_published_total",
          exactly_once ? "Results published in committed transactions, by topic and kind."
                       : "Results delivered, by topic and kind.",
          topics, {counts.partial_series, counts.final_series, counts.size_messages});
  results(out, prefix + "results_refused_total", "Results not published because the broker refused their size.",
          topics, counts.refused);
  out.gauge(prefix + "cascades_open", "Cascades under observation.", static_cast<double>(snapshot.open_cascades));
  out.counter(prefix + "cascades_below_min_size_total",
          "Cascades judged over with fewer events than min_cascade_size, not published.", counts.over_below_minimum);
  out.family(prefix + "retweets_ignored_total", metric_type::counter,
             "Retweets ignored: after their cascade was judged over (a terminated too short for the data cuts "
             "cascades), or of a cascade never seen.");
  // Both samples belong to one family, so a sum over "reason" gives the ignored retweets of both
  // sorts.
  out.sample(prefix + "retweets_ignored_total", {{"reason", "after_end"}}, counts.retweets_after_end);
  out.sample(prefix + "retweets_ignored_total", {{"reason", "unknown_cascade"}}, counts.retweets_of_unknown);

  out.family(prefix + "consumer_lag_messages", metric_type::gauge,
             "Messages of an assigned partition not read yet, from the client's statistics (absent until they tell).");
  for (const partition_figures& partition : snapshot.assigned) {
    // A negative lag means that it is not known yet. Writing it would falsify sums: lags of 5, -1
    // and 7 would add up to 11 instead of 12.
    if (partition.lag < 0) continue;
    out.sample(prefix + "consumer_lag_messages",
               {{"topic", topics.input}, {"partition", std::to_string(partition.partition)}}, partition.lag);
  }
  // Counts partitions with an unknown lag too, so it can exceed the number of lag samples above.
  out.gauge(prefix + "assigned_partitions", "Input partitions assigned to this collector.",
        static_cast<double>(snapshot.assigned.size()));
  out.counter(prefix + "rebalances_total", "Rebalances of the consumer group this collector took part in.",
          snapshot.rebalances);
  // The caller decides readiness and passes it in, so this gauge and /readyz can follow the same
  // rule.
  out.gauge(prefix + "ready",
        "1 while /readyz answers 200: partitions assigned, their state restored, consuming; else 0.", ready ? 1 : 0);

  // In the other mode these families are absent rather than 0, so a scrape does not suggest
  // transactions that are not in use.
  if (exactly_once) {
    const exactly_once_counts& state = snapshot.exactly_once;
    out.counter(prefix + "transactions_committed_total", "Transactions committed.", snapshot.transactions_committed);
    out.counter(prefix + "transactions_aborted_total", "Transactions aborted (their work is done again).",
            state.transactions_aborted);
    // The family is opened once under the base name; the samples of the histogram follow under it,
    // with no labels of its own.
    out.family(prefix + "commit_latency_seconds", metric_type::histogram,
               "Time a commit took: the state records still to send, the input offsets, the commit itself.");
    out.histogram(prefix + "commit_latency_seconds", {}, snapshot.commit_latency);
    out.counter(prefix + "state_records_written_total", "Records sent to the state topic, in committed or aborted transactions.",
            state.state_records_written);
    out.counter(prefix + "state_restores_total", "Restores of the state of taken partitions, finished.", state.restores);
    // A gauge, since each restore replaces the value of the one before; the restored cascades and
    // events below add up over restores and are counters.
    out.gauge(prefix + "state_restore_duration_seconds", "How long the last restore of state took.",
          state.last_restore_seconds);
    out.counter(prefix + "state_restored_cascades_total", "Open cascades rebuilt from the state topic.",
            state.cascades_restored);
    out.counter(prefix + "state_restored_events_total", "Events of the cascades rebuilt from the state topic.",
            state.events_restored);
  }
  metrics::add_process_facts(out, "virelle_collector");
  return out.text();
}

}  // namespace virelle
