// Processors rebuilt from the state records of one input partition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/saved_state.hpp"

namespace virelle {

class processor_table;
class state_journal;

struct rebuilt_state {
  std::size_t cascades = 0;  // open cascades
  std::size_t events = 0;    // their events
};

// Rebuilds, in `processors`, the processors of `partition` exactly as they were
// when the records were written: the same cascades in the same creation
// order, the same partial series still due, the same indexed keys; `journal`
// learns that all of it is saved. Windows saved but no longer configured are
// ignored; a window configured but not saved has no partial due. The records
// are read and checked whole first (read_saved_partition), so that a damaged
// record throws std::runtime_error saying what is wrong before any processor
// changes.
rebuilt_state rebuild_partition(std::int32_t partition, const saved_records& records, processor_table& processors,
                                state_journal& journal);

// The same from a state already read and checked (saved_state_reader); throws
// nothing for what it holds.
rebuilt_state rebuild_partition(std::int32_t partition, saved_partition saved, processor_table& processors,
                                state_journal& journal);

}  // namespace virelle
