// The collector's two ways of running, one per delivery guarantee.
#pragma once

#include <string>

#include "collectorParams.hpp"
#include "processing_settings.hpp"

namespace virelle {

// Results published one by one, each delivered before the next event; input
// offsets committed once their events are applied (every 5 s, when
// partitions are given up, and at the stop).
void run_at_least_once(const params::collector& config, const processing_settings& processing);

// Results, state changes and input offsets committed together, one
// transaction per commit interval; the state of the assigned partitions is
// rebuilt from the state topic when they are taken.
void run_exactly_once(const params::collector& config, const processing_settings& processing);

// Text listing partition numbers: "0, 2, 3".
std::string partition_numbers(const std::vector<std::int32_t>& partitions);

}  // namespace virelle
