/*
 * Scans the [report] settings in file order for the metrics address and keeps the outcome of the
 * last one.
 */
#include "config/metrics_setting.hpp"

#include "text/terminal_text.hpp"

namespace virelle {

std::optional<metrics_setting> resolve_metrics_setting(const params::collector& config, const std::string& path) {
  std::optional<metrics_setting> setting;
  for (const auto& [key, value] : config.report.settings) {
    if (key != "metrics_address") continue;
    // Dropping the earlier result first lets a later empty value switch the metrics off; an
    // earlier malformed address still throws, since it is parsed when met.
    setting.reset();
    if (value.empty()) continue;
    const std::string where = "Configuration file " + quoted_terminal_text(path) + ": [report] " + terminal_text(key + "=" + value);
    setting = metrics_setting{metrics::parse_listen_address(value, where), where};
  }
  return setting;
}

}  // namespace virelle
