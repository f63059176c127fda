// The records of the collector's state topic: what a processor must keep to be
// rebuilt exactly after a crash, a restart or a move to another collector.
//
// Every record is keyed, so that the topic can be compacted: a later record of
// a key replaces the earlier ones and a null value (tombstone) removes the key.
// Fixed-width integers are little-endian; every key and value starts with its
// format version (1 or 2, below).
//
//   key of a cascade id:  1 | 'K' | source i32 | cid bytes
//     live cascade:       1 | 'L' | seq u64 | windows u16 |
//                         windows x (window f64 | partials still due u32) | msg bytes
//     the same with the info text of its first tweet (not empty):
//                         1 | 'I' | seq u64 | windows u16 |
//                         windows x (window f64 | partials still due u32) |
//                         msg length u32 | msg bytes | info bytes
//     retired cascade:    1 | 'R'    (the id stays indexed)
//     tombstone:          the id is no longer indexed
//   key of a segment of events: 2 | 'S' | source i32 | seq u64 | first u32 | cid bytes
//     events:             2 | 'E' | count varint | count x (time delta zigzag varint | m zigzag varint)
//   key of a checkpoint:  2 | 'C' | input partition i32
//     offset:             2 | 'O' | next input offset i64
//   key of an event chunk (read only, written by earlier collectors):
//                         1 | 'D' | source i32 | seq u64 | chunk u32 | cid bytes
//     events:             1 | 'D' | 1 to 64 x (t i32 | m i32)
//     events, wide times: 1 | 'W' | 1 to 64 x (t i64 | m i32)
//
// A cascade's live record and its segments share its creation number (seq), so
// that the segments of an earlier cascade with the same id never mix in. Each
// time the journal writes, a cascade that gained events since its last write
// gets one new segment holding just those: `first` is the index, within the
// cascade, of the segment's first event, so the segments of a cascade tile its
// events 0..n-1 in order. Segments are never rewritten; they are removed
// (tombstoned) with the cascade when it retires.
//
// In a segment, the first event's time is stored as its difference to 0 (the
// time itself), so that a segment reads without the ones before it; every
// later time as its difference to the previous event's. Varints are LEB128,
// 7 bits a byte, low bits first, in their shortest form; zigzag maps a signed
// n to 2n (n >= 0) or -2n-1 (n < 0), so that small differences of either sign
// take one byte.
//
// The checkpoint of input partition p, kept in partition p, holds the first
// input offset whose event the state does not reflect yet: the offset the
// same transaction commits for the group. It tells whether the state read
// back is the one that goes with the group's committed offset.
//
// Earlier collectors stored events in chunks of 64 (chunk k holding events
// 64k to 64k+63, every chunk but the last full) and wrote no checkpoints. Their
// chunks are still read, followed by the segments of events appended since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tweetCascade.hpp"

namespace virelle::state_record {

// Cascade ids and the chunks of earlier collectors.
inline constexpr std::uint8_t id_version = 1;
// Segments of events and checkpoints.
inline constexpr std::uint8_t segment_version = 2;
inline constexpr std::size_t events_per_chunk = 64;

// What a live cascade record holds besides its events.
struct cascade_header {
  std::uint64_t seq = 0;
  std::vector<std::pair<double, std::uint32_t>> due_partials;  // per distinct window
  std::string msg;
  std::string info;  // empty: written in the 'L' form
};

std::string id_key(std::int32_t source, std::string_view cid);
std::string segment_key(std::int32_t source, std::string_view cid, std::uint64_t seq, std::uint32_t first);
std::string checkpoint_key(std::int32_t partition);
std::string chunk_key(std::int32_t source, std::string_view cid, std::uint64_t seq, std::uint32_t chunk);

std::string live_value(const cascade_header& header);
std::string retired_value();
// Events [first, first + count) of the cascade; count >= 1.
std::string segment_value(const tweetCascade& cascade, std::size_t first, std::size_t count);
std::string checkpoint_value(std::int64_t next_offset);
// The earlier form, for events [first, first + count): written only to test
// that such records are still read.
std::string chunk_value(const tweetCascade& cascade, std::size_t first, std::size_t count);

struct key_fields {
  char kind = 0;            // 'K', 'S', 'C' or 'D'
  std::int32_t source = 0;  // 'K', 'S', 'D'
  std::uint64_t seq = 0;    // 'S', 'D'
  std::uint32_t first = 0;  // 'S': index of the segment's first event
  std::uint32_t chunk = 0;  // 'D'
  std::int32_t partition = 0;  // 'C'
  std::string cid;          // 'K', 'S', 'D'
};

// The same fields, the cascade id viewing the key's bytes: what a reader of
// many records uses to find a cascade without copying its id.
struct key_view {
  char kind = 0;
  std::int32_t source = 0;
  std::uint64_t seq = 0;
  std::uint32_t first = 0;
  std::uint32_t chunk = 0;
  std::int32_t partition = 0;
  std::string_view cid;  // valid while the key's bytes are
};

// Each throws std::runtime_error saying what is wrong with the record when it
// is not one of the forms above (another version included).
key_fields decode_key(std::string_view key);
key_view decode_key_view(std::string_view key);
bool is_retired_value(std::string_view value);
cascade_header decode_live_value(std::string_view value);
// Appends the segment's events to the two series; returns how many. A segment
// holds at least one event and exactly the count it states, with no byte
// after them; its times lie within +-largest_event_time and its magnitudes
// fit 32 bits.
std::size_t decode_segment_value(std::string_view value, std::vector<double>& times,
                                 std::vector<double>& magnitudes);
// The next input offset; refuses a negative one.
std::int64_t decode_checkpoint_value(std::string_view value);
// Appends the chunk's events to the two series; returns how many. A chunk
// holds at least one event, and its times lie within +-largest_event_time.
std::size_t decode_chunk_value(std::string_view value, std::vector<double>& times, std::vector<double>& magnitudes);

}  // namespace virelle::state_record
