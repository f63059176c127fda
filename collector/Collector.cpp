#include "Collector.hpp"

#include <algorithm>
#include <iostream>
#include <memory>

#include "config/client_options.hpp"
#include "kafka/client_log_lines.hpp"
#include "config/metrics_setting.hpp"
#include "collectorParams.hpp"
#include "loop/collector_modes.hpp"
#include "status/collector_status.hpp"
#include "config/output_format.hpp"
#include "config/processing_settings.hpp"
#include "config/report_settings.hpp"
#include "loop/stop_signal.hpp"
#include "observation_windows.hpp"
#include "scrape/collector_metrics.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

namespace {

// Whether the consumer reads committed messages only, as the client will
// take it: the last isolation.level option counts.
bool reads_committed(const Configuration& consumer_options) {
  bool committed = false;
  for (const auto& [name, value] : consumer_options)
    if (name == "isolation.level") committed = value == "read_committed";
  return committed;
}

}  // namespace

void run_collector(const std::string& config_path) {
  const params::collector config(config_path);
  // Before any refusal: a skipped key may be why a setting is missing.
  for (const auto& warning : config.warnings) std::cerr << "collector: warning: " << terminal_text(warning) << '\n';
  std::cerr.flush();
  params::require_complete(config, config_path);
  const processing_settings processing = resolve_processing(config, config_path);
  const report_settings report = resolve_report(config, config_path);
  const std::optional<metrics_setting> metrics_address = resolve_metrics_setting(config, config_path);
  const result_format format = resolve_output_format(config, config_path);
  check_client_options(config, config_path);
  // Bound before anything connects, so that an address in use stops the start.
  std::unique_ptr<collector_metrics> metrics;
  if (metrics_address)
    metrics = std::make_unique<collector_metrics>(collector_metrics::setup{
        .address = metrics_address->address,
        .where = metrics_address->where,
        .topics = {config.topic.in, config.topic.out_series, config.topic.out_properties},
        .exactly_once = processing.guarantee == delivery_guarantee::exactly_once,
        // A commit or a close stuck past its own bound is a stuck loop; the loop
        // turns at least every poll timeout otherwise.
        .liveness_bound = std::max(processing.close_timeout, std::chrono::milliseconds(1000)),
    });
  install_stop_handlers();

  const Configuration consumer_options = consumer_configuration(config, processing);
  collector_status status(std::cerr, report, config.topic.in, reads_committed(consumer_options),
                          collector_status::clock::now(), &client_problem_lines());
  status.describeGroup({.brokers = config.kafka.brokers,
                        .group = config.consumerConfig.group_id,
                        .session_timeout_ms = client_setting(consumer_options, "session.timeout.ms"),
                        .instance_id = client_setting(consumer_options, "group.instance.id")});
  status.attachMetrics(metrics.get());
  status.writeConfiguration(config_path, configuration_lines(config, processing, report, format));
  status.counts().expectWindows(distinct_windows(config.times.observation).windows);
  try {
    if (processing.guarantee == delivery_guarantee::exactly_once) run_exactly_once(config, processing, format, status);
    else run_at_least_once(config, processing, format, status);
  } catch (...) {
    status.writeExit();
    throw;
  }
  status.writeExit();
}

}  // namespace virelle
