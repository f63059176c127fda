// How the collector processes its input: the delivery guarantee and what the
// exactly-once mode needs, from the [processing] section.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "collectorParams.hpp"

namespace virelle {

enum class delivery_guarantee {
  at_least_once,  // offsets committed once the events are applied and their results delivered
  exactly_once,   // results, state changes and offsets committed together in transactions
};

struct processing_settings {
  delivery_guarantee guarantee = delivery_guarantee::at_least_once;
  std::chrono::milliseconds commit_interval{100};   // exactly-once: one transaction per interval
  std::string state_topic;                          // exactly-once: the changelog of the cascades
  std::string transactional_id;                     // exactly-once: this collector's producer identity
  std::chrono::milliseconds close_timeout{10'000};  // bound of the final commit and close
  int state_replication_factor = -1;                // -1: the broker's default
  bool flush_each_result = false;                   // at-least-once: each result delivered before the next event
};

// Interprets config.processing. Defaults: at_least_once, 100 ms,
// "<group_id>-state", "<group_id>-<host name>", 10000 ms, -1, false. Throws
// std::runtime_error naming the file `path`, the key and the value for an
// unknown key (with the nearest known key when one is close), a value that is
// not one of the allowed ones, a number out of its range, or
// flush_each_result=true with the exactly-once guarantee, which publishes in
// transactions.
processing_settings resolve_processing(const params::collector& config, const std::string& path);

}  // namespace virelle
