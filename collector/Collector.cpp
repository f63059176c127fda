#include "Collector.hpp"

#include "client_options.hpp"
#include "collectorParams.hpp"
#include "collector_modes.hpp"
#include "processing_settings.hpp"
#include "stop_signal.hpp"

namespace virelle {

void run_collector(const std::string& config_path) {
  const params::collector config(config_path);
  params::require_complete(config, config_path);
  const processing_settings processing = resolve_processing(config, config_path);
  check_client_options(config, config_path);
  install_stop_handlers();

  if (processing.guarantee == delivery_guarantee::exactly_once) run_exactly_once(config, processing);
  else run_at_least_once(config, processing);
}

}  // namespace virelle
