// Where the collector serves its metrics, from [report] metrics_address.
#pragma once

#include <optional>
#include <string>

#include "collectorParams.hpp"
#include "metrics/listen_address.hpp"

namespace virelle {

struct metrics_setting {
  metrics::listen_address address;
  // The setting as written, to name it in an error: `Configuration file
  // "<path>": [report] metrics_address=<value>`.
  std::string where;
};

// The last metrics_address=[HOST:]PORT of config.report
// (metrics::parse_listen_address), or nothing when there is none or it is
// empty. Throws std::runtime_error naming the file, the setting and what is
// wrong with its value.
std::optional<metrics_setting> resolve_metrics_setting(const params::collector& config, const std::string& path);

}  // namespace virelle
