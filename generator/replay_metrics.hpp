#pragma once
// The generator's metrics endpoint (GENERATOR_METRICS_ADDRESS): /metrics, /healthz and /readyz, read from the
// replay's progress by threads of their own while the workers replay.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "generator/replay_progress.hpp"
#include "metrics/http_endpoint.hpp"
#include "metrics/listen_address.hpp"

namespace virelle {

// Name of the environment variable that asks for the endpoint: [HOST:]PORT (metrics::parse_listen_address); unset
// or empty, none.
inline constexpr const char* metrics_address_variable = "GENERATOR_METRICS_ADDRESS";

struct MetricsSetting {
  metrics::listen_address address;
  std::string where;  // "GENERATOR_METRICS_ADDRESS=<value>", for the errors
};

// What GENERATOR_METRICS_ADDRESS asks for, or nothing when it is unset or empty. Throws std::runtime_error naming
// the variable and its value when it is not an address.
std::optional<MetricsSetting> metrics_setting_from_environment();

class ReplayMetrics {
 public:
  using clock = std::chrono::steady_clock;

  // /healthz answers 503 once a worker that still replays has not turned for longer: it waits for its events at
  // most 100 ms at a time, so only a worker blocked elsewhere (a client queue that the broker does not empty)
  // goes that long.
  static constexpr std::chrono::seconds liveness_bound{30};

  // Binds the setting's address at once and serves. `progress` (which must outlive this object) is what the workers report;
  // `acceleration` turns a worker's lateness into simulated seconds; `stop` tells when the run stops. Throws
  // std::runtime_error "GENERATOR_METRICS_ADDRESS=<value>: cannot listen on ...: <reason>".
  ReplayMetrics(const MetricsSetting& setting, const ReplayProgress& progress, double acceleration,
                std::stop_token stop);

  // The workers are about to start: from now on /readyz answers 200 while they replay.
  void replayStarted() noexcept { started.store(true); }

  // What the serving threads answer; public for the tests.
  std::string metricsText(clock::time_point now = clock::now()) const;
  metrics::probe_answer liveness(clock::time_point now = clock::now()) const;
  metrics::probe_answer readiness() const;

 private:
  const ReplayProgress& progress;
  double acceleration;
  std::stop_token stop;
  std::atomic<bool> started{false};
  // Last: the serving threads stop before what they read goes.
  std::unique_ptr<metrics::http_endpoint> endpoint;
};

}  // namespace virelle
