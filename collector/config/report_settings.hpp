// How often the collector writes its status line, from the [report] section.
#pragma once

#include <chrono>
#include <string>

#include "collectorParams.hpp"

namespace virelle {

struct report_settings {
  // Time between two status lines; zero: none but the ones at start and at exit.
  std::chrono::seconds interval{10};
};

// Interprets config.report: interval=SECONDS, a whole number from 0 to 86400
// (default 10). Throws std::runtime_error naming the file `path`, the key and
// the value for an unknown key (with the nearest known key when one is close)
// or a value out of range.
report_settings resolve_report(const params::collector& config, const std::string& path);

}  // namespace virelle
