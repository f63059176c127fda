// The collector's metrics endpoint: what the processing loop publishes, and
// the threads that serve it from /metrics, /healthz and /readyz.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "metrics/heartbeat.hpp"
#include "metrics/http_endpoint.hpp"
#include "metrics/snapshot_exchange.hpp"
#include "scrape/collector_exposition.hpp"
#include "scrape/collector_snapshot.hpp"

namespace virelle {

class collector_metrics {
 public:
  using clock = std::chrono::steady_clock;

  // How often the loop hands over a snapshot: scrapes see values at most
  // that old, and the loop pays for a copy of its counts that often only.
  static constexpr std::chrono::milliseconds publish_interval{100};

  struct setup {
    metrics::listen_address address;
    std::string where;  // the setting and its value, for the error
    collector_topics topics;
    bool exactly_once = false;
    // /healthz answers 503 once the loop has not turned for longer.
    std::chrono::milliseconds liveness_bound{10'000};
  };

  // Binds the address and serves at once. Throws std::runtime_error naming
  // the setting and the reason when the address cannot be bound.
  explicit collector_metrics(setup settings);

  // The loop's side. Whether a snapshot is due at `now`; then fill writing()
  // (every value: it holds an older snapshot) and publish(now), which also
  // tells /healthz that the loop turns. Never waits for a scrape.
  bool due(clock::time_point now) const noexcept { return now >= next_publish; }
  collector_snapshot& writing() noexcept { return snapshots.writing(); }
  void publish(clock::time_point now) noexcept;

  // What the serving threads answer; public for the tests.
  std::string metricsText();
  metrics::probe_answer liveness(clock::time_point now = clock::now()) const { return loop.check(now); }
  metrics::probe_answer readiness();

 private:
  static metrics::probe_answer readiness_of(const collector_snapshot& snapshot);

  setup settings;
  metrics::snapshot_exchange<collector_snapshot> snapshots;
  metrics::heartbeat loop;
  clock::time_point next_publish{};
  // Last: the serving threads stop before what they read goes.
  std::unique_ptr<metrics::http_endpoint> endpoint;
};

}  // namespace virelle
