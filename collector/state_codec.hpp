// The records of the collector's state topic: what a processor must keep to be
// rebuilt exactly after a crash, a restart or a move to another collector.
//
// Every record is keyed, so that the topic can be compacted: a later record of
// a key replaces the earlier ones and a null value (tombstone) removes the key.
// All integers are little-endian; every key and value starts with the format
// version.
//
//   key of a cascade id:  version u8 | 'K' | source i32 | cid bytes
//     live cascade:       version u8 | 'L' | seq u64 | windows u16 |
//                         windows x (window f64 | partials still due u32) | msg bytes
//     retired cascade:    version u8 | 'R'    (the id stays indexed)
//     tombstone:          the id is no longer indexed
//   key of an event chunk: version u8 | 'D' | source i32 | seq u64 | chunk u32 | cid bytes
//     events:             version u8 | 'D' | 1 to 64 x (t i32 | m i32)
//     events, wide times: version u8 | 'W' | 1 to 64 x (t i64 | m i32)
//
// A cascade's events are stored in chunks of 64, chunk k holding events
// 64k to 64k+63: every chunk but its last holds 64. Its live record and its
// chunks share its creation number (seq), so the chunks of an earlier cascade
// with the same id never mix in. A chunk is written in the 'W' form only when
// one of its times does not fit 32 bits, so that the records of every other
// chunk stay readable by collectors that know only the 'D' form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tweetCascade.hpp"

namespace virelle::state_record {

inline constexpr std::uint8_t format_version = 1;
inline constexpr std::size_t events_per_chunk = 64;

// What a live cascade record holds besides its events.
struct cascade_header {
  std::uint64_t seq = 0;
  std::vector<std::pair<double, std::uint32_t>> due_partials;  // per distinct window
  std::string msg;
};

std::string id_key(std::int32_t source, std::string_view cid);
std::string chunk_key(std::int32_t source, std::string_view cid, std::uint64_t seq, std::uint32_t chunk);

std::string live_value(const cascade_header& header);
std::string retired_value();
// Events [first, first + count) of the cascade.
std::string chunk_value(const tweetCascade& cascade, std::size_t first, std::size_t count);

struct key_fields {
  char kind = 0;  // 'K' or 'D'
  std::int32_t source = 0;
  std::uint64_t seq = 0;    // 'D' only
  std::uint32_t chunk = 0;  // 'D' only
  std::string cid;
};

// Each throws std::runtime_error saying what is wrong with the record when it
// is not one of the forms above (another version included).
key_fields decode_key(std::string_view key);
bool is_retired_value(std::string_view value);
cascade_header decode_live_value(std::string_view value);
// Appends the chunk's events to the two series; returns how many. A chunk
// holds at least one event, and its times lie within +-largest_event_time.
std::size_t decode_chunk_value(std::string_view value, std::vector<double>& times, std::vector<double>& magnitudes);

}  // namespace virelle::state_record
