// The collector's /metrics: its snapshot in the Prometheus text format.
#pragma once

#include <string>

#include "scrape/collector_snapshot.hpp"

namespace virelle {

// The topics that label the metrics.
struct collector_topics {
  std::string input;
  std::string series;  // where partial and final series go
  std::string sizes;   // where size messages go
};

// Every family of the collector (virelle_collector_*), the exactly-once ones
// only when `exactly_once`, then the build information and the process' start
// time. `ready` is what /readyz answers now.
std::string collector_exposition(const collector_snapshot& snapshot, const collector_topics& topics, bool exactly_once,
                                 bool ready);

}  // namespace virelle
