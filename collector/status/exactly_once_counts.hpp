// What the exactly-once mode does with its transactions and its state topic
// beyond the commits (commit_timings.hpp), counted for the metrics.
#pragma once

#include <cstdint>

namespace virelle {

struct exactly_once_counts {
  std::uint64_t transactions_aborted = 0;
  std::uint64_t state_records_written = 0;  // sent into transactions, committed or not
  std::uint64_t restores = 0;               // restores of the state of taken partitions, finished
  double last_restore_seconds = 0;          // how long the last one took
  std::uint64_t cascades_restored = 0;
  std::uint64_t events_restored = 0;
};

}  // namespace virelle
