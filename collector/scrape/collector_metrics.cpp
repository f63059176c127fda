/*
 * Passes the figures of the processing loop to the threads that answer HTTP requests. The loop
 * fills the snapshot it is writing and publishes it, and the handlers read a published one.
 */
#include "scrape/collector_metrics.hpp"

#include "loop/collector_modes.hpp"
#include "loop/stop_signal.hpp"

namespace virelle {

// The endpoint serves as soon as it is built and its handlers use `this`, so the snapshots and the
// heartbeat must exist before it.
collector_metrics::collector_metrics(setup settings_)
    : settings(std::move(settings_)),
      loop("the poll loop", settings.liveness_bound),
      endpoint(std::make_unique<metrics::http_endpoint>(
          settings.address, settings.where,
          metrics::http_endpoint::handlers{
              .metrics = [this] { return metricsText(); },
              .healthy = [this] { return liveness(); },
              .ready = [this] { return readiness(); },
          })) {}

void collector_metrics::publish(clock::time_point now) noexcept {
  // Marked before the handover, because writing() may refer to another snapshot afterwards.
  writing().taken = true;
  snapshots.publish();
  loop.beat(now);
  next_publish = now + publish_interval;
}

metrics::probe_answer collector_metrics::readiness_of(const collector_snapshot& snapshot) {
  // Asked first, since the last snapshot may still look ready while the collector stops.
  if (stop_requested()) return {false, "stopping"};
  if (!snapshot.taken) return {false, "starting"};
  if (snapshot.assigned.empty()) return {false, "no partition assigned"};
  if (!snapshot.restoring.empty())
    return {false, "restoring the state of partition" + std::string(snapshot.restoring.size() == 1 ? " " : "s ") +
                       partition_numbers(snapshot.restoring)};
  return {true, {}};
}

metrics::probe_answer collector_metrics::readiness() {
  return snapshots.read([](const collector_snapshot& snapshot) { return readiness_of(snapshot); });
}

std::string collector_metrics::metricsText() {
  return snapshots.read([this](const collector_snapshot& snapshot) {
    // Readiness is judged on the snapshot being rendered, so gauge and figures agree.
    return collector_exposition(snapshot, settings.topics, settings.exactly_once, readiness_of(snapshot).ok);
  });
}

}  // namespace virelle
