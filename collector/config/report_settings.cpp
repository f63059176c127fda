/*
 * Takes the status interval from the last interval line, keeping the struct's default without one;
 * whole_number limits it to one day and admits zero.
 */
#include "config/report_settings.hpp"

#include "config/strict_section.hpp"

namespace virelle {

report_settings resolve_report(const params::collector& config, const std::string& path) {
  refuse_unknown_keys(config.report, "report", params::report_keys(), path);
  report_settings settings;
  for (const auto& [key, value] : config.report.settings)
    if (key == "interval") settings.interval = std::chrono::seconds(whole_number(path, "report", key, value, 0, 86'400));
  return settings;
}

}  // namespace virelle
