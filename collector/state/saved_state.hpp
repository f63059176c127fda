// The state of one input partition as its state records describe it, read
// and checked whole before any processor is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "state/cascade_name.hpp"
#include "state/state_codec.hpp"

namespace virelle {

// The records of a partition once later ones replaced earlier ones: key ->
// value, tombstones having removed their keys.
using saved_records = std::unordered_map<std::string, std::string>;

// A live cascade: its live record and its events, in order.
struct saved_cascade {
  std::int32_t source = 0;
  std::string cid;
  state_record::cascade_header header;  // creation number, partials due per saved window, message
  std::vector<double> times;
  std::vector<double> magnitudes;
  std::uint32_t legacy_chunks = 0;            // chunks of the earlier form holding its first events
  std::vector<std::uint32_t> segment_starts;  // first event of each of its segments, ascending
};

struct saved_partition {
  std::vector<saved_cascade> cascades;                             // by source, then creation number
  std::vector<std::pair<std::int32_t, std::string>> retired_keys;  // (source, cid), sorted
  std::optional<std::int64_t> checkpoint;  // the next input offset the state does not reflect yet
  // A record of the segment form (version 2) was read, tombstones included:
  // the partition was written by a collector that writes checkpoints.
  bool segment_form_seen = false;
};

// Reads the records of one state partition as they arrive, in the
// partition's order, keeping each one decoded until a later record of its key
// replaces it, then checks them as a whole. A damaged record is refused only
// if it is still there at the end, as compaction would keep it.
//
// The checks: a cascade's events are its chunks of the earlier form, numbered
// from 0 without a gap, every chunk but the last holding 64 events, followed
// by its segments, each starting where the events before it end: anything
// else would put events at other places than the ones they were saved at (and
// the journal, which goes on from where a cascade's saved events end, would
// then overwrite or skip some). Chunks and segments of a creation number that
// no live record of their source and cascade id names are not part of the
// state (a retired cascade's, whose tombstones are still to come) and are left
// out. The partition's checkpoint must be of its own input partition.
class saved_state_reader {
 public:
  explicit saved_state_reader(std::int32_t partition) : partition(partition) {}

  // Room for about `records` records.
  void reserve(std::size_t records);

  // One record; `value` is null for a tombstone. Never throws for what the
  // record holds: a damaged one is refused by finish() if no later record of
  // its key replaces it.
  void add(std::string_view key, const std::string_view* value);

  // The checkpoint as read so far. Throws std::runtime_error, like finish(),
  // when it is damaged or of another input partition.
  std::optional<std::int64_t> checkpoint() const;
  bool segmentFormSeen() const noexcept { return segment_form_seen; }
  std::size_t recordsRead() const noexcept { return records_read; }

  // The state the records describe. Throws std::runtime_error saying what is
  // wrong and, for a record whose key can be read, naming its source and
  // cascade id (and its chunk or segment): a record that is not one of the
  // forms of state_codec.hpp, two live cascades of one source with the same
  // creation number, a cascade without events, events missing or saved twice,
  // a chunk before the last that is not full.
  saved_partition finish();

 private:
  struct id_record {
    bool retired = false;
    state_record::cascade_header header;
    std::string problem;  // not empty: the value could not be read
  };
  // A chunk or a segment of events.
  struct event_record {
    std::uint64_t seq = 0;     // creation number of the cascade it belongs to
    char kind = 0;             // 'D' chunk or 'S' segment
    std::uint32_t number = 0;  // chunk number, or first event of a segment
    std::vector<double> times, magnitudes;
    std::string problem;  // not empty: the value could not be read
  };
  // Ordered by (seq, kind, number): a cascade's chunks come first, then its
  // segments. Most cascades have one record of events, kept inline.
  using event_list = boost::container::small_vector<event_record, 1>;
  // Everything read under one source and cascade id: its id record and the
  // chunks and segments of any creation number.
  struct cascade_records {
    std::optional<id_record> id;
    event_list events;

    bool empty() const noexcept { return !id && events.empty(); }
  };
  struct checkpoint_record {
    std::int64_t next_offset = 0;
    std::string problem;
  };

  using cascade_table = std::unordered_map<cascade_name, cascade_records, cascade_name_hash, cascade_name_equal>;

  // The records of cascade `name`, or null. A cascade's id record and its
  // events are written one after the other: the cascade of the previous
  // record is tried first.
  cascade_table::value_type* find(const cascade_name_view& name);
  // The same, adding the cascade when it is not there.
  cascade_records& find_or_add(const cascade_name_view& name);
  // Forgets `found` when nothing of it is left.
  void erase_if_empty(cascade_table::value_type& found);
  void add_decoded(const state_record::key_view& fields, const std::string_view* value);
  void add_events(const state_record::key_view& fields, const std::string_view* value);
  // Moves the events of [begin, end), the records of the cascade's creation
  // number, into `cascade`, checking that they tile its events.
  static void gather_events(saved_cascade& cascade, event_list::iterator begin, event_list::iterator end);

  std::int32_t partition;
  std::size_t records_read = 0;
  bool segment_form_seen = false;
  cascade_table cascades;
  cascade_table::value_type* last = nullptr;  // the cascade of the previous record, if still there
  std::map<std::int32_t, checkpoint_record> checkpoints;  // by the input partition its key names
  std::unordered_map<std::string, std::string> unreadable_keys;  // key -> what is wrong with it
};

// Reads `records` of the state partition of input partition `partition` in
// any order (saved_state_reader), and returns the state they describe.
saved_partition read_saved_partition(const saved_records& records, std::int32_t partition = 0);

}  // namespace virelle
