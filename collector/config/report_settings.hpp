// How often the collector writes its status line, from the [report] section.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "collectorParams.hpp"
#include "metrics/listen_address.hpp"

namespace virelle {

struct report_settings {
  // Time between two status lines; zero: none but the ones at start and at exit.
  std::chrono::seconds interval{10};
  // Where /metrics, /healthz and /readyz are served; none by default.
  std::optional<metrics::listen_address> metrics_address;
  // The setting as written, to name it in an error: `Configuration file
  // "<path>": [report] metrics_address=<value>`.
  std::string metrics_setting;
};

// Interprets config.report: interval=SECONDS, a whole number from 0 to 86400
// (default 10); metrics_address=[HOST:]PORT (parse_listen_address; empty:
// none). Throws std::runtime_error naming the file `path`, the key and
// the value for an unknown key (with the nearest known key when one is close)
// or a value out of range.
report_settings resolve_report(const params::collector& config, const std::string& path);

}  // namespace virelle
