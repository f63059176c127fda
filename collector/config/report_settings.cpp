#include "config/report_settings.hpp"

#include "config/strict_section.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

report_settings resolve_report(const params::collector& config, const std::string& path) {
  refuse_unknown_keys(config.report, "report", params::report_keys(), path);
  report_settings settings;
  for (const auto& [key, value] : config.report.settings)
    if (key == "interval") {
      settings.interval = std::chrono::seconds(whole_number(path, "report", key, value, 0, 86'400));
    } else if (key == "metrics_address") {
      settings.metrics_setting =
          "Configuration file " + quoted_terminal_text(path) + ": [report] " + terminal_text(key + "=" + value);
      settings.metrics_address.reset();
      if (!value.empty()) settings.metrics_address = metrics::parse_listen_address(value, settings.metrics_setting);
    }
  return settings;
}

}  // namespace virelle
