// Fuzz target: the state records of the exactly-once collector, read back and rebuilt into the
// processors of a partition.
//
// Input: records one after another, as the state topic holds them: a byte whose low bit marks a
// tombstone, the key's length (uint16, little-endian) and the key, then, unless a tombstone, the
// value's length (uint16) and the value; a length that runs past the end takes what is left. Later
// records of a key replace earlier ones, as compaction keeps them. The records are those of input
// partition 0. The seeds are records that processors wrote through their journal for random
// streams, cut at several points: chunks of the earlier form, and segments with checkpoints.
//
// Invariants:
//  - read_saved_partition either refuses the records with a std::runtime_error that says why, or
//    returns a state that is exactly what they say: the records written for that state (each live
//    cascade's record, its events in its chunks of 64 and then in its segments, each retired id's
//    marker, the checkpoint) are the records given, but for chunks and segments that no live cascade
//    names; chunks are compared by the events they hold, since a chunk whose times all fit 32 bits may
//    still be in the wide form; a segment has one spelling only, and is compared byte for byte;
//  - the records written for the state read back as the same state;
//  - rebuild_partition refuses exactly what read_saved_partition refuses, and then leaves every
//    processor empty; otherwise the processors hold the state's cascades and events and the journal
//    has nothing left to write.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "collectorParams.hpp"
#include "fuzz_support.hpp"
#include "loop/processor_table.hpp"
#include "state/saved_state.hpp"
#include "state/state_codec.hpp"
#include "state/state_journal.hpp"
#include "state/state_rebuild.hpp"
#include "virelleProducer.hpp"

namespace {

using virelle::saved_cascade;
using virelle::saved_partition;
using virelle::saved_records;
using virelle::fuzz::check;
namespace record = virelle::state_record;

// Takes a uint16 length and that many bytes (fewer when the input ends first) off the front of `input`.
std::string_view take_field(std::string_view& input) {
  std::size_t length = 0;
  for (int i = 0; i < 2 && !input.empty(); ++i) {
    length |= static_cast<std::size_t>(static_cast<unsigned char>(input.front())) << (8 * i);
    input.remove_prefix(1);
  }
  const std::string_view field = input.substr(0, length);
  input.remove_prefix(field.size());
  return field;
}

saved_records compacted(std::string_view input) {
  saved_records records;
  while (!input.empty()) {
    const bool tombstone = (static_cast<unsigned char>(input.front()) & 1) != 0;
    input.remove_prefix(1);
    std::string key(take_field(input));
    if (tombstone) records.erase(key);
    else records[std::move(key)] = std::string(take_field(input));
  }
  return records;
}

struct chunk_events {
  std::vector<double> times, magnitudes;
  bool operator==(const chunk_events&) const = default;
};

chunk_events events_of(const std::string& value) {
  chunk_events events;
  record::decode_chunk_value(value, events.times, events.magnitudes);
  return events;
}

// The records that a collector holding `state` keeps for it.
saved_records records_of(const saved_partition& state) {
  saved_records records;
  for (const saved_cascade& saved : state.cascades) {
    records[record::id_key(saved.source, saved.cid)] = record::live_value(saved.header);
    virelle::Tweet creator;
    virelle::tweetCascade cascade(saved.cid, creator, 0);
    cascade.times = saved.times;
    cascade.magnitudes = saved.magnitudes;
    const std::size_t events = saved.times.size();
    const std::size_t chunked = saved.legacy_chunks == 0       ? 0
                                : saved.segment_starts.empty() ? events
                                                               : saved.segment_starts.front();
    for (std::uint32_t chunk = 0; chunk < saved.legacy_chunks; ++chunk) {
      const std::size_t first = chunk * record::events_per_chunk;
      records[record::chunk_key(saved.source, saved.cid, saved.header.seq, chunk)] =
          record::chunk_value(cascade, first, std::min(record::events_per_chunk, chunked - first));
    }
    for (std::size_t i = 0; i < saved.segment_starts.size(); ++i) {
      const std::size_t first = saved.segment_starts[i];
      const std::size_t end = i + 1 < saved.segment_starts.size() ? saved.segment_starts[i + 1] : events;
      records[record::segment_key(saved.source, saved.cid, saved.header.seq, saved.segment_starts[i])] =
          record::segment_value(cascade, first, end - first);
    }
  }
  for (const auto& [source, cid] : state.retired_keys) records[record::id_key(source, cid)] = record::retired_value();
  if (state.checkpoint) records[record::checkpoint_key(0)] = record::checkpoint_value(*state.checkpoint);
  return records;
}

bool same_state(const saved_partition& a, const saved_partition& b) {
  if (a.cascades.size() != b.cascades.size() || a.retired_keys != b.retired_keys || a.checkpoint != b.checkpoint)
    return false;
  for (std::size_t i = 0; i < a.cascades.size(); ++i) {
    const saved_cascade& x = a.cascades[i];
    const saved_cascade& y = b.cascades[i];
    if (x.source != y.source || x.cid != y.cid || x.header.seq != y.header.seq || x.header.msg != y.header.msg ||
        record::live_value(x.header) != record::live_value(y.header) || x.times != y.times ||
        x.magnitudes != y.magnitudes || x.legacy_chunks != y.legacy_chunks || x.segment_starts != y.segment_starts)
      return false;
  }
  return true;
}

// Whether `key` is a chunk's or a segment's that no live cascade of `state` names.
bool names_no_live_cascade(const std::string& key, const saved_partition& state) {
  const record::key_fields fields = record::decode_key(key);
  if (fields.kind != 'D' && fields.kind != 'S') return false;
  for (const saved_cascade& saved : state.cascades)
    if (saved.source == fields.source && saved.header.seq == fields.seq && saved.cid == fields.cid) return false;
  return true;
}

void check_state_is_the_records(const saved_records& given, const saved_partition& state) {
  const saved_records written = records_of(state);
  for (const auto& [key, value] : written) {
    const auto found = given.find(key);
    check(found != given.end(), "every record of the state was given");
    if (key.size() > 1 && key[1] == 'D') {
      check(events_of(found->second) == events_of(value), "a chunk holds the events the state has at its place");
    } else {
      check(found->second == value, "a cascade's record or retired marker is the one given");
    }
  }
  for (const auto& [key, value] : given)
    if (written.count(key) == 0)
      check(names_no_live_cascade(key, state), "only chunks and segments of no live cascade are left out of the state");

  const saved_partition again = virelle::read_saved_partition(written);
  check(same_state(again, state), "the records of the state read back as the same state");
}

struct collector_parts {
  collector_parts()
      : config(file.write("[times]\nobservation=40\nobservation=0\nobservation=40\nobservation=90\nterminated=60\n"
                          "[cascade]\nmin_cascade_size=2\n")),
        // No broker: the rebuild publishes nothing.
        series("series", virelle::Configuration{}),
        sizes("sizes", virelle::Configuration{}) {}

  virelle::fuzz::MemoryFile file;
  virelle::params::collector config;
  virelle::serie_Producer series;
  virelle::size_Producer sizes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static collector_parts parts;
  const saved_records records = compacted(virelle::fuzz::as_text(data, size));

  std::optional<saved_partition> state;
  try {
    state = virelle::read_saved_partition(records);
  } catch (const std::runtime_error& error) {
    check(*error.what() != '\0', "a refusal says why");
  }
  if (state) check_state_is_the_records(records, *state);

  virelle::state_journal journal(parts.config.times.observation);
  virelle::processor_table processors(parts.series, parts.sizes, parts.config, &journal);
  std::size_t events = 0;
  try {
    const auto rebuilt = virelle::rebuild_partition(0, records, processors, journal);
    check(state.has_value(), "the rebuild refuses what the reading refuses");
    events = rebuilt.events;
    check(rebuilt.cascades == state->cascades.size(), "the rebuild counts the state's cascades");
  } catch (const std::runtime_error& error) {
    check(!state.has_value(), "the rebuild accepts what the reading accepts", error.what());
  }
  check(processors.openCascades() == (state ? state->cascades.size() : 0),
        "the processors hold the state's cascades, or none after a refusal");
  if (state) {
    std::size_t expected_events = 0;
    for (const saved_cascade& saved : state->cascades) expected_events += saved.times.size();
    check(events == expected_events, "the rebuild counts the state's events");
  }
  check(!journal.hasChanges(), "everything rebuilt is saved already");
  return 0;
}
