// The state of one input partition as its state records describe it, read
// and checked whole before any processor is touched.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "state_codec.hpp"

namespace virelle {

// The records of a partition once later ones replaced earlier ones: key ->
// value, tombstones having removed their keys.
using saved_records = std::unordered_map<std::string, std::string>;

// A live cascade: its live record and the events of its chunks, in order.
struct saved_cascade {
  std::int32_t source = 0;
  std::string cid;
  state_record::cascade_header header;  // creation number, partials due per saved window, message
  std::vector<double> times;
  std::vector<double> magnitudes;
};

struct saved_partition {
  std::vector<saved_cascade> cascades;                             // by source, then creation number
  std::vector<std::pair<std::int32_t, std::string>> retired_keys;  // (source, cid), sorted
};

// Reads every record. A cascade's chunks must be numbered from 0 without a
// gap, and every chunk but the last must hold 64 events: anything else would
// put its events at other places than the ones they were saved at (and the
// journal, which rewrites a cascade's chunks from where its saved events end,
// would then overwrite some). Chunks of a creation number that no live record
// of their source and cascade id names are not part of the state (a retired
// cascade's) and are left out.
//
// Throws std::runtime_error saying what is wrong and, for a record whose key
// can be read, naming its source and cascade id (and its chunk): a record that
// is not one of the forms of state_codec.hpp, two live cascades of one source
// with the same creation number, a cascade without events, a missing chunk, a
// chunk before the last that is not full.
saved_partition read_saved_partition(const saved_records& records);

}  // namespace virelle
