// The collector's two ways of running, one per delivery guarantee. Both
// publish their results in `format` and keep `status` told of their work
// (counts, open cascades, assigned partitions, the consumer's events).
#pragma once

#include <string>

#include "collectorParams.hpp"
#include "collector_status.hpp"
#include "output_format.hpp"
#include "processing_settings.hpp"

namespace virelle {

// Results published one by one, each delivered before the next event; input
// offsets committed once their events are applied (every 5 s, when
// partitions are given up, and at the stop).
void run_at_least_once(const params::collector& config, const processing_settings& processing, result_format format,
                       collector_status& status);

// Results, state changes and input offsets committed together, one
// transaction per commit interval; the state of the assigned partitions is
// rebuilt from the state topic when they are taken.
void run_exactly_once(const params::collector& config, const processing_settings& processing, result_format format,
                      collector_status& status);

// Text listing partition numbers: "0, 2, 3".
std::string partition_numbers(const std::vector<std::int32_t>& partitions);

}  // namespace virelle
