// The processing loop's one hook into the metrics: a snapshot of its figures,
// handed over every collector_metrics::publish_interval.
#pragma once

#include "loop/processing_loop.hpp"

namespace virelle {

// When status has metrics attached and a snapshot is due: takes the settled
// counts, the open cascades and lags of the last tick, the assigned
// partitions and those still restoring, and the commits, and publishes them.
// Otherwise nothing. Call after status.tick() in the same turn.
void publish_metrics(loop_parts& parts, std::chrono::steady_clock::time_point now);

}  // namespace virelle
