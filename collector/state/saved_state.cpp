/*
 * Rebuilds the state of one input partition from its records, added one at a time. The reader
 * keeps the latest record of each key, grouped by cascade, with a cascade's event records ordered
 * by creation number, kind and number. A value that cannot be decoded is kept with its problem
 * instead of being thrown at once. finish() then refuses what is still wrong, puts the live
 * cascades in order and joins their events, so it must come after the last add().
 */
#include "state/saved_state.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <tuple>

namespace virelle {

namespace {

std::string cascade_named(std::int32_t source, std::string_view cid) {
  return "cascade \"" + std::string(cid) + "\" of source " + std::to_string(source);
}

std::string chunk_named(std::uint32_t chunk, std::int32_t source, std::string_view cid) {
  return "chunk " + std::to_string(chunk) + " of " + cascade_named(source, cid);
}

// A segment is named by the index of its first event, not by a running number as a chunk is.
std::string segment_named(std::uint32_t first, std::int32_t source, std::string_view cid) {
  return "segment at event " + std::to_string(first) + " of " + cascade_named(source, cid);
}

// Runs `decode`, returning what it throws as a text (empty when it succeeds).
template <typename Decode>
std::string problem_of(Decode&& decode) {
  // The error is kept as text because a later record or tombstone may still replace or remove the
  // bad one. Only what is left when finish() runs matters.
  try {
    decode();
    return {};
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

// Appends `times` and `magnitudes` to the cascade's, moving them when it has none.
void append_events(saved_cascade& to, std::vector<double>& times, std::vector<double>& magnitudes) {
  // The usual cascade with one record of events gets its vectors without a copy. The vectors
  // passed in are used up, so a record can be gathered only once.
  if (to.times.empty()) {
    to.times = std::move(times);
    to.magnitudes = std::move(magnitudes);
  } else {
    to.times.insert(to.times.end(), times.begin(), times.end());
    to.magnitudes.insert(to.magnitudes.end(), magnitudes.begin(), magnitudes.end());
  }
}

// Where a record of events of creation number `seq`, kind `kind` and number
// `number` is or belongs in `events`, which is ordered by (seq, kind, number).
template <typename Events>
auto place_of(Events& events, std::uint64_t seq, char kind, std::uint32_t number) {
  // Gives the first record that is not before the wanted one, or the end. It may be a different
  // record, so callers that need an exact match compare the three parts themselves.
  return std::lower_bound(events.begin(), events.end(), std::tie(seq, kind, number),
                          [](const auto& record, const auto& wanted) {
                            return std::tie(record.seq, record.kind, record.number) < wanted;
                          });
}

}  // namespace

void saved_state_reader::reserve(std::size_t records) {
  // About as many cascades as records of events: most cascades have one.
  cascades.reserve(records / 2);
}

saved_state_reader::cascade_table::value_type* saved_state_reader::find(const cascade_name_view& name) {
  // Records of one cascade tend to follow each other, and this saves hashing the id again for each
  // of them.
  if (last != nullptr && cascade_name_equal{}(last->first, name)) return last;
  const auto found = cascades.find(name);
  if (found == cascades.end()) return nullptr;
  // Elements stay where they are when the table grows: the pointer does too.
  last = &*found;
  return last;
}

saved_state_reader::cascade_records& saved_state_reader::find_or_add(const cascade_name_view& name) {
  if (cascade_table::value_type* found = find(name)) return found->second;
  // The name is copied into the table because the view is valid only as long as the bytes of the
  // record.
  last = &*cascades.try_emplace(cascade_name{name.source, std::string(name.cid)}).first;
  return last->second;
}

void saved_state_reader::erase_if_empty(cascade_table::value_type& found) {
  if (!found.second.empty()) return;
  // The remembered pointer must be dropped before the element goes, or the next find() would read
  // freed memory.
  if (last == &found) last = nullptr;
  cascades.erase(cascades.find(found.first));
}

// Takes one record, where a null `value` is a tombstone. When a key occurs more than once its
// records must be added in the order they were written, because the later one replaces the
// earlier.
void saved_state_reader::add(std::string_view key, const std::string_view* value) {
  // Counts tombstones and records with unreadable keys as well.
  ++records_read;
  state_record::key_view fields;
  try {
    fields = state_record::decode_key_view(key);
  } catch (const std::runtime_error& error) {
    // The same bytes always fail the same way; only a tombstone takes them away.
    if (value == nullptr) unreadable_keys.erase(std::string(key));
    else unreadable_keys.insert_or_assign(std::string(key), error.what());
    return;
  }
  add_decoded(fields, value);
}

void saved_state_reader::add_decoded(const state_record::key_view& fields, const std::string_view* value) {
  switch (fields.kind) {
    case 'K': {
      const cascade_name_view name{fields.source, fields.cid};
      if (value == nullptr) {
        cascade_table::value_type* found = find(name);
        if (found == nullptr) return;
        // Only the id record goes. Event records of the cascade stay, and keep the table entry
        // alive, until their own tombstones arrive.
        found->second.id.reset();
        erase_if_empty(*found);
        return;
      }
      // Starts from a fresh record, so that no retired flag, header or problem of an earlier value
      // survives.
      id_record& record = find_or_add(name).id.emplace();
      if (state_record::is_retired_value(*value)) record.retired = true;
      else record.problem = problem_of([&] { record.header = state_record::decode_live_value(*value); });
      return;
    }
    case 'C': {
      // Set for a tombstone too: even a removed checkpoint shows that this form of the state has
      // been written.
      segment_form_seen = true;
      if (value == nullptr) {
        checkpoints.erase(fields.partition);
        return;
      }
      checkpoint_record record;
      record.problem = problem_of([&] { record.next_offset = state_record::decode_checkpoint_value(*value); });
      checkpoints.insert_or_assign(fields.partition, std::move(record));
      return;
    }
    default:  // 'S' or 'D'
      add_events(fields, value);
      return;
  }
}

void saved_state_reader::add_events(const state_record::key_view& fields, const std::string_view* value) {
  const bool segment = fields.kind == 'S';
  if (segment) segment_form_seen = true;
  // For a segment this is the index of its first event, for a chunk its place in the row of
  // chunks. The kind is part of the order, so the two are not compared with each other.
  const std::uint32_t number = segment ? fields.first : fields.chunk;
  const cascade_name_view name{fields.source, fields.cid};
  if (value == nullptr) {
    cascade_table::value_type* found = find(name);
    if (found == nullptr) return;
    event_list& events = found->second.events;
    const auto at = place_of(events, fields.seq, fields.kind, number);
    // The place found may hold another record. A tombstone for a record that is not there changes
    // nothing.
    if (at == events.end() || at->seq != fields.seq || at->kind != fields.kind || at->number != number) return;
    events.erase(at);
    erase_if_empty(*found);
    return;
  }
  event_record record;
  record.seq = fields.seq;
  record.kind = fields.kind;
  record.number = number;
  record.problem = problem_of([&] {
    if (segment) state_record::decode_segment_value(*value, record.times, record.magnitudes);
    else state_record::decode_chunk_value(*value, record.times, record.magnitudes);
  });
  event_list& events = find_or_add(name).events;
  // A cascade's records come in the order they are written, mostly: the place
  // is then the end.
  const bool after_all = events.empty() || std::tie(events.back().seq, events.back().kind, events.back().number) <
                                               std::tie(record.seq, record.kind, record.number);
  // If the last record is (5, 'D', 1), a new (5, 'D', 2) goes to the end without a search, while a
  // late (5, 'D', 0) is placed by binary search.
  const auto at = after_all ? events.end() : place_of(events, record.seq, record.kind, record.number);
  // A record with the same three parts is overwritten, which keeps the list sorted and without
  // duplicates. At the end there is nothing to compare, and the record is inserted.
  if (at != events.end() && at->seq == record.seq && at->kind == record.kind && at->number == record.number)
    *at = std::move(record);
  else
    events.insert(at, std::move(record));
}

// Gives the offset of the partition's checkpoint, or nothing when there is none. A checkpoint of
// another partition is an error, as it means that the records belong to a different state.
std::optional<std::int64_t> saved_state_reader::checkpoint() const {
  std::optional<std::int64_t> found;
  for (const auto& [named, record] : checkpoints) {
    if (named != partition)
      throw std::runtime_error("a checkpoint of input partition " + std::to_string(named) +
                               " is in the state of input partition " + std::to_string(partition));
    if (!record.problem.empty())
      throw std::runtime_error("checkpoint of input partition " + std::to_string(named) + ": " + record.problem);
    found = record.next_offset;
  }
  return found;
}

// Joins the event records of one creation number into the cascade. The range must be sorted as
// place_of() expects: 'D' comes before 'S', so the chunks form its first part and the segments the
// rest. The events are moved out of the records.
void saved_state_reader::gather_events(saved_cascade& cascade, event_list::iterator begin, event_list::iterator end) {
  const auto first_segment =
      std::find_if(begin, end, [](const event_record& record) { return record.kind == 'S'; });
  if (begin != first_segment) {
    // The last chunk, not the last record: segments may follow it. It is the only chunk that may
    // be partly filled.
    const std::uint32_t last = std::prev(first_segment)->number;
    std::uint32_t expected = 0;
    for (auto chunk = begin; chunk != first_segment; ++chunk) {
      // Checked before the chunk's own problem, so a gap is reported ahead of a bad value behind
      // it.
      if (chunk->number != expected)
        throw std::runtime_error(cascade_named(cascade.source, cascade.cid) + ": lacks its chunk " +
                                 std::to_string(expected) + " of events (chunk " + std::to_string(last) +
                                 " is there)");
      if (!chunk->problem.empty())
        throw std::runtime_error(chunk_named(chunk->number, cascade.source, cascade.cid) + ": " + chunk->problem);
      const std::size_t events = chunk->times.size();
      if (chunk->number != last && events != state_record::events_per_chunk)
        throw std::runtime_error(chunk_named(chunk->number, cascade.source, cascade.cid) + ": holds " +
                                 std::to_string(events) + " events, but every chunk before the last (chunk " +
                                 std::to_string(last) + ") holds " +
                                 std::to_string(state_record::events_per_chunk));
      append_events(cascade, chunk->times, chunk->magnitudes);
      ++expected;
    }
    // After the loop `expected` is the number of chunks, since they were found numbered from 0
    // without a gap.
    cascade.legacy_chunks = expected;
  }
  cascade.segment_starts.reserve(static_cast<std::size_t>(end - first_segment));
  for (auto segment = first_segment; segment != end; ++segment) {
    const std::uint32_t first = segment->number;
    const std::size_t events = cascade.times.size();
    // A segment must start exactly where the events so far end. After a chunk of 64 and one of 10
    // events that is event 74: a segment at 80 leaves events 74 to 79 missing, and one at 70
    // overlaps.
    if (first > events)
      throw std::runtime_error(segment_named(first, cascade.source, cascade.cid) +
                               ": the events before it end at event " + std::to_string(events) + " (events " +
                               std::to_string(events) + " to " + std::to_string(first - 1) + " are missing)");
    if (first < events)
      throw std::runtime_error(segment_named(first, cascade.source, cascade.cid) +
                               ": overlaps the events before it, which end at event " + std::to_string(events));
    if (!segment->problem.empty())
      throw std::runtime_error(segment_named(first, cascade.source, cascade.cid) + ": " + segment->problem);
    append_events(cascade, segment->times, segment->magnitudes);
    // Kept in ascending order, one start for each segment joined.
    cascade.segment_starts.push_back(first);
  }
  if (cascade.times.empty()) throw std::runtime_error(cascade_named(cascade.source, cascade.cid) + ": has no events");
}

// Checks what is left and builds the result, going from unreadable keys to the checkpoint, the id
// records, doubled creation numbers and last the events. It moves headers and events out of the
// reader, so it can give the full result only once.
saved_partition saved_state_reader::finish() {
  if (!unreadable_keys.empty()) {
    // The one of the smallest key, so that the same records always give the same message.
    const auto first = std::min_element(unreadable_keys.begin(), unreadable_keys.end(),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    throw std::runtime_error(first->second);
  }
  saved_partition saved;
  saved.checkpoint = checkpoint();
  saved.segment_form_seen = segment_form_seen;
  // The live cascades, to be put in creation order without moving their records.
  struct live_cascade {
    std::int32_t source;
    std::uint64_t seq;
    const std::string* cid;
    cascade_records* records;
  };
  std::vector<live_cascade> live;
  live.reserve(cascades.size());
  for (auto& [name, records] : cascades) {
    // Events without an id record belong to no live cascade and are left out, along with any
    // problem they have.
    if (!records.id) continue;
    const id_record& id = *records.id;
    if (id.retired) {
      // The events of a retired cascade are not looked at, so a bad value among them does not stop
      // the restore.
      saved.retired_keys.emplace_back(name.source, name.cid);
      continue;
    }
    if (!id.problem.empty()) throw std::runtime_error(cascade_named(name.source, name.cid) + ": " + id.problem);
    // Pointers into the table are enough, because nothing is added to it or erased from it until
    // the result is complete.
    live.push_back({name.source, id.header.seq, &name.cid, &records});
  }
  // The id decides only between equal creation numbers. It makes the order definite, so the error
  // below names the same cascade whatever the order of the table.
  std::sort(live.begin(), live.end(), [](const live_cascade& a, const live_cascade& b) {
    return std::tie(a.source, a.seq, *a.cid) < std::tie(b.source, b.seq, *b.cid);
  });
  // After sorting, equal pairs of source and creation number are neighbours, so comparing each
  // cascade with the one before it finds them.
  for (std::size_t i = 1; i < live.size(); ++i) {
    const live_cascade& previous = live[i - 1];
    const live_cascade& cascade = live[i];
    if (previous.source == cascade.source && previous.seq == cascade.seq)
      throw std::runtime_error(cascade_named(cascade.source, *cascade.cid) + ": another cascade of source " +
                               std::to_string(cascade.source) + " has creation number " +
                               std::to_string(cascade.seq) + " too");
  }
  saved.cascades.resize(live.size());
  for (std::size_t i = 0; i < live.size(); ++i) {
    saved_cascade& cascade = saved.cascades[i];
    cascade.source = live[i].source;
    cascade.cid = *live[i].cid;
    // The header is moved away here; the creation number needed below was copied into `live`
    // earlier.
    cascade.header = std::move(live[i].records->id->header);
    event_list& events = live[i].records->events;
    const std::uint64_t seq = live[i].seq;
    // Kind '\0' and number 0 sort before the records of this creation number, so this finds the
    // first of them. With records (3, 'D', 0), (7, 'D', 0) and (7, 'S', 64) and creation number 7,
    // the range is the last two; the one of number 3 is left out.
    const auto begin = place_of(events, seq, '\0', 0);
    const auto end =
        std::find_if(begin, events.end(), [seq](const event_record& record) { return record.seq != seq; });
    gather_events(cascade, begin, end);
  }
  std::sort(saved.retired_keys.begin(), saved.retired_keys.end());
  return saved;
}

// Reads a table that holds each key once and no tombstones, so the order in which its records are
// added does not affect the result.
saved_partition read_saved_partition(const saved_records& records, std::int32_t partition) {
  saved_state_reader reader(partition);
  reader.reserve(records.size());
  for (const auto& [key, value] : records) {
    // The address of a view is passed even for an empty value, which is therefore decoded and not
    // taken for a tombstone.
    const std::string_view bytes = value;
    reader.add(key, &bytes);
  }
  return reader.finish();
}

}  // namespace virelle
