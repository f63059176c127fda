// The collector's two ways of running, one per delivery guarantee. Both
// publish their results in `format` and keep `status` told of their work
// (counts, open cascades, assigned partitions, the consumer's events).
#pragma once

#include <string>

#include "collectorParams.hpp"
#include "status/collector_status.hpp"
#include "config/output_format.hpp"
#include "config/processing_settings.hpp"

namespace virelle {

// Results sent as they come, through one producer (each delivered before the
// next event with processing.flush_each_result); input offsets committed once
// their events are applied and every result sent before is delivered (every
// 5 s, when partitions are given up, and at the stop). Throws kafka_error,
// committing nothing more, when a result's delivery fails for a reason other
// than its size.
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
