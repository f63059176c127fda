/*
 * Turns the counters and time marks that the replay workers publish into answers for the metrics,
 * liveness and readiness probes. The setting comes from the environment first, and constructing
 * the object from it starts the endpoint, whose handlers call back into the object. Every answer
 * is computed afresh from the shared progress, the start flag and the stop token, and none of them
 * changes that state. Readiness stays negative until the start flag is set.
 */
#include "generator/replay_metrics.hpp"

#include <algorithm>
#include <cstdlib>

#include "metrics/exposition.hpp"
#include "metrics/heartbeat.hpp"
#include "metrics/process_facts.hpp"

namespace virelle {

namespace {

using metrics::metric_type;

// Marks are plain nanosecond counts on the steady clock. The cast is needed because that clock's
// own tick may be coarser than a nanosecond.
ReplayMetrics::clock::time_point steady_at(std::int64_t nanoseconds) {
  return ReplayMetrics::clock::time_point(
      std::chrono::duration_cast<ReplayMetrics::clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

std::optional<MetricsSetting> metrics_setting_from_environment() {
  const char* value = std::getenv(metrics_address_variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  MetricsSetting setting;
  setting.where = std::string(metrics_address_variable) + "=" + value;
  setting.address = metrics::parse_listen_address(value, setting.where);
  return setting;
}

// The handlers capture `this` and may run as soon as the endpoint exists, so it is initialised
// after everything they read, `started` included. The order that counts is that of the member
// declarations, not of this list.
ReplayMetrics::ReplayMetrics(const MetricsSetting& setting, const ReplayProgress& progress_,
                             double acceleration_, std::stop_token stop_)
    : progress(progress_),
      acceleration(acceleration_),
      stop(std::move(stop_)),
      endpoint(std::make_unique<metrics::http_endpoint>(
          setting.address, setting.where,
          metrics::http_endpoint::handlers{
              .metrics = [this] { return metricsText(); },
              .healthy = [this] { return liveness(); },
              .ready = [this] { return readiness(); },
          })) {}

metrics::probe_answer ReplayMetrics::liveness(clock::time_point now) const {
  for (std::uint32_t worker = 0; worker < progress.workers(); ++worker) {
    const std::int64_t turned = progress.marks(worker).turned.load(std::memory_order_relaxed);
    // A mark of 0 means no turn recorded yet; measured as a time, it would look like a huge delay.
    if (turned == 0 || progress.done(worker)) continue;
    const auto since = now - steady_at(turned);
    // The bound itself still passes: 30 s is healthy, 31 s is not. The first worker over it
    // decides the answer.
    if (since > liveness_bound)
      return {false, "worker " + std::to_string(worker) + " has not turned for " + metrics::seconds_text(since) +
                         " s (the bound is " + metrics::seconds_text(liveness_bound) + " s)"};
  }
  return {true, {}};
}

metrics::probe_answer ReplayMetrics::readiness() const {
  // Tested first, so a stop wins even over a replay that has not started.
  if (stop.stop_requested()) return {false, "stopping"};
  if (!started.load()) return {false, "preparing the replay"};
  for (std::uint32_t worker = 0; worker < progress.workers(); ++worker)
    if (!progress.done(worker)) return {true, {}};
  return {false, "the replay is over"};
}

std::string ReplayMetrics::metricsText(clock::time_point now) const {
  const std::string prefix = "virelle_generator_";
  // Read before what was produced, so that the queue never comes out below 0 for a report that came meanwhile.
  const std::uint64_t delivered = progress.delivered.load();
  const std::uint64_t failed = progress.failed.load();
  const std::uint64_t dropped = progress.dropped.load();
  const std::uint64_t produced = progress.produced.load();
  const std::uint64_t settled = delivered + failed + dropped;

  metrics::exposition out;
  out.counter(prefix + "tweets_sent_total", "Tweet events handed to the Kafka client.", produced);
  out.counter(prefix + "tweets_delivered_total", "Tweet events the broker acknowledged.", delivered);
  out.counter(prefix + "delivery_failures_total", "Tweet events whose delivery failed.", failed);
  out.counter(prefix + "tweets_dropped_total",
              "Tweet events produced before a stop and not delivered within the stop's bound.", dropped);
  // The values are unsigned, so a plain subtraction could wrap to a huge number. With 10 produced,
  // 7 delivered, 1 failed and 0 dropped, the gauge shows 2.
  out.gauge(prefix + "client_queue_messages", "Tweet events in the Kafka client, sent and not yet reported on.",
            static_cast<double>(produced > settled ? produced - settled : 0));
  out.counter(prefix + "cascades_started_total", "Cascades whose first tweet was sent.", progress.cascades_begun.load());
  out.counter(prefix + "cascades_finished_total", "Cascades whose last tweet was sent.",
              progress.cascades_finished.load());

  const std::string behind = prefix + "worker_behind_schedule_seconds";
  out.family(behind, metric_type::gauge,
             "Simulated seconds by which a replaying worker's clock is behind its schedule: how late the event it "
             "handles is, times the acceleration; 0 while it waits for its next event.");
  std::uint32_t running = 0;
  for (std::uint32_t worker = 0; worker < progress.workers(); ++worker) {
    if (!started.load() || progress.done(worker)) continue;
    ++running;
    const std::int64_t due = progress.marks(worker).due.load(std::memory_order_relaxed);
    // `now` is fixed before the marks are read, and a due time may lie ahead of it, hence the
    // clamp to 0. An event due 0.5 s ago at acceleration 100 gives 50 simulated seconds.
    const double late = due == 0 ? 0.0 : std::max(0.0, std::chrono::duration<double>(now - steady_at(due)).count());
    out.sample(behind, {{"worker", std::to_string(worker)}}, late * acceleration);
  }
  out.gauge(prefix + "workers_running", "Replay workers still replaying.", running);
  // Can be 0 while workers still run, since a requested stop ends readiness at once.
  out.gauge(prefix + "ready", "1 while /readyz answers 200: the workers replay; else 0.", readiness().ok ? 1 : 0);
  metrics::add_process_facts(out, "virelle_generator");
  return out.text();
}

}  // namespace virelle
