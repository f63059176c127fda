// What every program's /metrics says of the process itself.
#pragma once

#include "metrics/exposition.hpp"

namespace virelle::metrics {

// Seconds since the Unix epoch at which this process started, from
// /proc/self/stat and the boot time in /proc/stat; the time of the first call
// where those cannot be read.
double process_start_time_seconds();

// Adds, with the program's prefix (e.g. "virelle_collector"):
//   <prefix>_build_info{compiler="...",rdkafka="..."} 1 (gauge)
//   process_start_time_seconds <seconds> (gauge, Prometheus' usual name)
void add_process_facts(exposition& out, const char* prefix);

}  // namespace virelle::metrics
