/*
 * Rebuilds the cascades of a partition in three passes over its records. The first sorts them into
 * live cascades, retired keys and chunks, the second hands each chunk to the live cascade that
 * owns it, and the third checks the chunk numbers and decodes the events. The passes are separate
 * because a hash table yields its records in no useful order. The first thing found wrong ends the
 * reading with an exception.
 */
#include "saved_state.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace virelle {

namespace {

std::string cascade_named(std::int32_t source, const std::string& cid) {
  return "cascade \"" + cid + "\" of source " + std::to_string(source);
}

std::string chunk_named(std::uint32_t chunk, std::int32_t source, const std::string& cid) {
  return "chunk " + std::to_string(chunk) + " of " + cascade_named(source, cid);
}

// Runs `read`, adding `record` (what the record is) to the message of what it throws.
template <typename Read>
decltype(auto) naming(const std::string& record, Read&& read) {
  try {
    return read();
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(record + ": " + error.what());
  }
}

// A cascade while its chunks are gathered. The chunks are pointers into the caller's records,
// which must stay unchanged until the events are decoded.
struct live_entry {
  saved_cascade cascade;
  std::map<std::uint32_t, const std::string*> chunks;  // by chunk number
};

}  // namespace

saved_partition read_saved_partition(const saved_records& records) {
  // Live cascades by source and creation number.
  std::map<std::pair<std::int32_t, std::uint64_t>, live_entry> live;
  // Set aside until the first pass ends: a chunk may turn up before the live record that owns it.
  std::vector<std::pair<state_record::key_fields, const std::string*>> chunks;
  saved_partition saved;
  for (const auto& [key, value] : records) {
    state_record::key_fields fields = state_record::decode_key(key);
    if (fields.kind == 'D') {
      chunks.emplace_back(std::move(fields), &value);
    } else if (state_record::is_retired_value(value)) {
      saved.retired_keys.emplace_back(fields.source, std::move(fields.cid));
    } else {
      // Built before the id is moved out of the fields, because the error messages below still
      // need it.
      const std::string record = cascade_named(fields.source, fields.cid);
      const std::string& live_record = value;  // a structured binding that a lambda can name
      state_record::cascade_header header =
          naming(record, [&] { return state_record::decode_live_value(live_record); });
      live_entry entry;
      entry.cascade.source = fields.source;
      entry.cascade.cid = std::move(fields.cid);
      entry.cascade.header = std::move(header);
      const std::uint64_t seq = entry.cascade.header.seq;
      // The insertion fails when source and creation number are taken already. Two such cascades
      // could not share the map's place, by which chunks find their owner.
      if (!live.emplace(std::pair(fields.source, seq), std::move(entry)).second)
        throw std::runtime_error(record + ": another cascade of source " + std::to_string(fields.source) +
                                 " has creation number " + std::to_string(seq) + " too");
    }
  }
  for (auto& [fields, value] : chunks) {
    // The creation number finds the candidate, and the id must agree as well before the chunk
    // counts as its own.
    const auto owner = live.find(std::pair(fields.source, fields.seq));
    // A retired cascade's, whose tombstones are still to come.
    if (owner == live.end() || owner->second.cascade.cid != fields.cid) continue;
    owner->second.chunks[fields.chunk] = value;
  }

  for (auto& [place, entry] : live) {
    saved_cascade& cascade = entry.cascade;
    const std::string record = cascade_named(cascade.source, cascade.cid);
    if (entry.chunks.empty()) throw std::runtime_error(record + ": has no events");
    const std::uint32_t last = entry.chunks.rbegin()->first;
    std::uint32_t expected = 0;
    for (const auto& [number, value] : entry.chunks) {
      // The map yields chunks in ascending order, so the first difference is the first gap: with
      // chunks 0, 1 and 3, `expected` is 2 when chunk 3 comes, and chunk 2 is reported as lacking.
      if (number != expected)
        throw std::runtime_error(record + ": lacks its chunk " + std::to_string(expected) + " of events (chunk " +
                                 std::to_string(last) + " is there)");
      const std::string& chunk_record = *value;
      const std::size_t events = naming(chunk_named(number, cascade.source, cascade.cid), [&] {
        return state_record::decode_chunk_value(chunk_record, cascade.times, cascade.magnitudes);
      });
      // A chunk's number tells the place of its events only if those before it are full: event 70
      // is at place 6 of chunk 1 because chunk 0 holds 64.
      if (number != last && events != state_record::events_per_chunk)
        throw std::runtime_error(chunk_named(number, cascade.source, cascade.cid) + ": holds " +
                                 std::to_string(events) + " events, but every chunk before the last (chunk " +
                                 std::to_string(last) + ") holds " +
                                 std::to_string(state_record::events_per_chunk));
      ++expected;
    }
    saved.cascades.push_back(std::move(cascade));
  }
  // The retired keys were collected in the hash table's order; the cascades got theirs from the
  // map.
  std::sort(saved.retired_keys.begin(), saved.retired_keys.end());
  return saved;
}

}  // namespace virelle
