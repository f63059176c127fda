/*
 * Turns the keys and values of state records into bytes and back. Encoders start from a version
 * and a kind byte and append fields to a string; decoders take the same fields in the same order
 * through a reader, which throws at the first thing that does not fit. The functions share no
 * state, so each encoder and its decoder must be changed together. The event decoders append to
 * the caller's series as they go, so after an exception these may hold the events read before the
 * problem.
 */
#include "state/state_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace virelle::state_record {

namespace {

// Shifting the unsigned form makes the bytes independent of the machine's own byte order and fills
// with zeros: the 32-bit value -2 becomes FE FF FF FF.
template <typename T>
void put(std::string& out, T value) {
  using U = std::make_unsigned_t<T>;
  auto bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out += static_cast<char>(bits & 0xFF);
    bits = static_cast<U>(bits >> 8);
  }
}

// Stores the bit pattern, so a window comes back bit for bit, with no rounding through text.
void put_double(std::string& out, double value) { put(out, std::bit_cast<std::uint64_t>(value)); }

// Reads fields off the front of a record, refusing to run past its end.
class reader {
 public:
  // Keeps only a view and a pointer: the record's bytes and the text of `what` must outlive the
  // reader.
  reader(std::string_view bytes, const char* what) : rest(bytes), what(what) {}

  template <typename T>
  T take() {
    // Checked before any byte is touched, which keeps the indexing below within `rest`.
    need(sizeof(T));
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    // Each byte goes through unsigned char first: a plain char of 0x80 or more may be negative,
    // and its sign would spill into the higher bits. The bytes 2C 01 read as 0x2C + (0x01 << 8) =
    // 300.
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bits = static_cast<U>(bits | static_cast<U>(static_cast<U>(static_cast<unsigned char>(rest[i])) << (8 * i)));
    rest.remove_prefix(sizeof(T));
    return static_cast<T>(bits);
  }

  double take_double() { return std::bit_cast<double>(take<std::uint64_t>()); }

  // Reads the version, which must be `version`, and the kind, which must be
  // one of `kinds`; returns the kind.
  char take_head(std::uint8_t version, std::string_view kinds) {
    // The version is tested before the kind, because a kind letter has a meaning only within its
    // version.
    const auto found_version = take<std::uint8_t>();
    if (found_version != version)
      fail("has format version " + std::to_string(found_version) + ", this collector reads version " +
           std::to_string(version) + " here");
    const auto found = static_cast<char>(take<std::uint8_t>());
    if (kinds.find(found) == std::string_view::npos) fail("is of an unknown kind");
    return found;
  }

  // An unsigned LEB128 number in its shortest form, at most 64 bits.
  std::uint64_t take_varint(const char* what_number) {
    std::uint64_t value = 0;
    // The shift runs 0, 7, ... 63, so a number has at most ten bytes. AC 02 reads as 0x2C + (2 <<
    // 7) = 44 + 256 = 300.
    for (unsigned shift = 0;; shift += 7) {
      if (rest.empty()) fail(std::string("ends inside ") + what_number);
      const auto byte = static_cast<unsigned char>(rest.front());
      rest.remove_prefix(1);
      const std::uint64_t bits = byte & 0x7Fu;
      // Nine bytes have filled 63 bits, so the tenth has room for one more; higher bits would be
      // lost in the shift below.
      if (shift == 63 && bits > 1) fail(std::string("holds ") + what_number + " beyond 64 bits");
      value |= bits << shift;
      if ((byte & 0x80u) == 0) {
        // A last byte of zero adds nothing, so 80 00 is refused as a second spelling of 0, while a
        // single 00 is accepted.
        if (byte == 0 && shift != 0) fail(std::string("holds ") + what_number + " in a longer form than needed");
        return value;
      }
      // Going on would shift a 64-bit value by 70, which is undefined.
      if (shift == 63) fail(std::string("holds ") + what_number + " beyond 64 bits");
    }
  }

  std::string_view remaining() const noexcept { return rest; }

  [[noreturn]] void fail(const std::string& problem) const {
    // `what` completes the sentence: "of a cascade" gives "state record of a cascade is
    // truncated".
    throw std::runtime_error(std::string("state record ") + what + " " + problem);
  }

 private:
  void need(std::size_t bytes) const {
    if (rest.size() < bytes) fail("is truncated");
  }
  std::string_view rest;
  const char* what;
};

std::string head(std::uint8_t version, char kind) {
  std::string out;
  out += static_cast<char>(version);
  out += kind;
  return out;
}

// The loop stops once the value fits 7 bits, so 0 takes one byte and no needless zero byte ends a
// longer number, as take_varint demands. 300 is written AC 02.
void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Works on unsigned values so that doubling cannot overflow; for a negative value the xor flips
// every bit. 3 gives 6, and -3 gives 5.
std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value < 0 ? -1 : 0);
}

// The low bit tells the sign: 5 halves to 2, and 2 xor -1 is -3.
std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Times are whole numbers within +-largest_event_time and magnitudes whole
// 32-bit values, both held as doubles: the casts are exact.
std::int64_t time_at(const tweetCascade& cascade, std::size_t i) { return static_cast<std::int64_t>(cascade.times[i]); }
std::int32_t magnitude_at(const tweetCascade& cascade, std::size_t i) {
  return static_cast<std::int32_t>(cascade.magnitudes[i]);
}

}  // namespace

// The cascade id goes last and without a length: the decoder takes whatever remains, so an id may
// hold any bytes.
std::string id_key(std::int32_t source, std::string_view cid) {
  std::string out = head(id_version, 'K');
  put(out, source);
  out += cid;
  return out;
}

std::string segment_key(std::int32_t source, std::string_view cid, std::uint64_t seq, std::uint32_t first) {
  std::string out = head(segment_version, 'S');
  // 18 is the fixed part: 2 bytes of head, 4 of source, 8 of seq and 4 of first.
  out.reserve(18 + cid.size());
  put(out, source);
  put(out, seq);
  put(out, first);
  out += cid;
  return out;
}

std::string checkpoint_key(std::int32_t partition) {
  std::string out = head(segment_version, 'C');
  put(out, partition);
  return out;
}

std::string chunk_key(std::int32_t source, std::string_view cid, std::uint64_t seq, std::uint32_t chunk) {
  std::string out = head(id_version, 'D');
  put(out, source);
  put(out, seq);
  put(out, chunk);
  out += cid;
  return out;
}

std::string live_value(const cascade_header& header) {
  // The kind depends on the info alone, since decode_live_value refuses an 'I' record whose info
  // is empty.
  const bool with_info = !header.info.empty();
  std::string out = head(id_version, with_info ? 'I' : 'L');
  put(out, header.seq);
  put(out, static_cast<std::uint16_t>(header.due_partials.size()));
  for (const auto& [window, due] : header.due_partials) {
    put_double(out, window);
    put(out, due);
  }
  // Only a message followed by info needs its length; otherwise it runs to the end of the value.
  if (with_info) {
    if (header.msg.size() > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("a cascade's message of " + std::to_string(header.msg.size()) +
                              " bytes is longer than its saved state can hold");
    put(out, static_cast<std::uint32_t>(header.msg.size()));
  }
  out += header.msg;
  if (with_info) out += header.info;
  return out;
}

std::string retired_value() { return head(id_version, 'R'); }

std::string segment_value(const tweetCascade& cascade, std::size_t first, std::size_t count) {
  std::string out = head(segment_version, 'E');
  // Only an estimate, of a short count and about three bytes an event; the string still grows if
  // events need more.
  out.reserve(4 + 3 * count);
  put_varint(out, count);
  // Starting from 0 stores the first time whole. Times 1000 and 1003 with magnitudes 5 and 2 give,
  // after the count 02, D0 0F 0A for the first event and 06 04 for the second.
  std::int64_t previous = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    const std::int64_t time = time_at(cascade, i);
    put_varint(out, zigzag(time - previous));
    put_varint(out, zigzag(magnitude_at(cascade, i)));
    previous = time;
  }
  return out;
}

std::string checkpoint_value(std::int64_t next_offset) {
  std::string out = head(segment_version, 'O');
  put(out, next_offset);
  return out;
}

std::string chunk_value(const tweetCascade& cascade, std::size_t first, std::size_t count) {
  const auto fits_32_bits = [](double time) { return time >= -2147483648.0 && time <= 2147483647.0; };
  // One time outside 32 bits widens the whole chunk, because the decoder finds the number of
  // events by dividing by a single event size.
  const bool wide = !std::all_of(cascade.times.begin() + static_cast<std::ptrdiff_t>(first),
                                 cascade.times.begin() + static_cast<std::ptrdiff_t>(first + count), fits_32_bits);
  std::string out = head(id_version, wide ? 'W' : 'D');
  out.reserve(2 + (wide ? 12 : 8) * count);
  for (std::size_t i = first; i < first + count; ++i) {
    if (wide) put(out, time_at(cascade, i));
    else put(out, static_cast<std::int32_t>(time_at(cascade, i)));
    put(out, magnitude_at(cascade, i));
  }
  return out;
}

key_view decode_key_view(std::string_view key) {
  reader in(key, "key");
  key_view fields;
  const auto version = in.take<std::uint8_t>();
  if (version != id_version && version != segment_version)
    in.fail("has format version " + std::to_string(version) + ", this collector reads versions " +
            std::to_string(id_version) + " and " + std::to_string(segment_version));
  fields.kind = static_cast<char>(in.take<std::uint8_t>());
  // The kinds allowed depend on the version: a 'K' under version 2 is refused, as is an 'S' under
  // version 1.
  const std::string_view kinds = version == id_version ? "KD" : "SC";
  if (kinds.find(fields.kind) == std::string_view::npos)
    in.fail("is of an unknown kind for format version " + std::to_string(version));
  // A checkpoint key has no source or cascade id and a fixed length, so it is finished here and
  // anything left over is an error.
  if (fields.kind == 'C') {
    fields.partition = in.take<std::int32_t>();
    if (!in.remaining().empty()) in.fail("of a checkpoint has bytes after the partition");
    return fields;
  }
  // The order of these reads is the order of the bytes. Fields the kind does not have keep their
  // zeros.
  fields.source = in.take<std::int32_t>();
  if (fields.kind == 'D' || fields.kind == 'S') fields.seq = in.take<std::uint64_t>();
  if (fields.kind == 'D') fields.chunk = in.take<std::uint32_t>();
  if (fields.kind == 'S') fields.first = in.take<std::uint32_t>();
  fields.cid = in.remaining();
  return fields;
}

key_fields decode_key(std::string_view key) {
  const key_view view = decode_key_view(key);
  // Filled by position: `first` and `chunk` have the same type, so swapping them would compile
  // unnoticed.
  return {view.kind, view.source, view.seq, view.first, view.chunk, view.partition, std::string(view.cid)};
}

bool is_retired_value(std::string_view value) {
  // The size is tested first, so an empty or cut value gives false instead of being indexed or
  // throwing.
  return value.size() == 2 && static_cast<std::uint8_t>(value[0]) == id_version && value[1] == 'R';
}

cascade_header decode_live_value(std::string_view value) {
  reader in(value, "of a cascade");
  const bool with_info = in.take_head(id_version, "LI") == 'I';
  cascade_header header;
  header.seq = in.take<std::uint64_t>();
  const auto windows = in.take<std::uint16_t>();
  for (std::uint16_t i = 0; i < windows; ++i) {
    // Read in its own statement: two reads as arguments of one call could run in either order and
    // swap the fields.
    const double window = in.take_double();
    header.due_partials.emplace_back(window, in.take<std::uint32_t>());
  }
  if (!with_info) {
    header.msg.assign(in.remaining());
    return header;
  }
  const auto msg_size = in.take<std::uint32_t>();
  // Needed because substr quietly shortens a length that is too large, which would pass a cut
  // message as whole.
  if (in.remaining().size() < msg_size) in.fail("is truncated inside its message");
  header.msg.assign(in.remaining().substr(0, msg_size));
  header.info.assign(in.remaining().substr(msg_size));
  // An empty info is written in the form without it: one spelling per state.
  if (header.info.empty()) in.fail("has no info after its message, though its kind says it has one");
  return header;
}

std::size_t decode_chunk_value(std::string_view value, std::vector<double>& times, std::vector<double>& magnitudes) {
  reader in(value, "of events");
  const bool wide = in.take_head(id_version, "DW") == 'W';
  const std::size_t event_size = wide ? 12 : 8;
  // Taken before the loop consumes the bytes, as the returned count is computed from it.
  const std::size_t bytes = in.remaining().size();
  // Once this passes, the bytes split evenly into events and the reads below cannot run short. In
  // the narrow form 16 bytes are two events, 20 are refused, and 512 is the most.
  if (bytes == 0 || bytes % event_size != 0 || bytes > event_size * events_per_chunk)
    in.fail("has a wrong length: " + std::to_string(bytes) + " bytes of events, not 1 to " +
            std::to_string(events_per_chunk) + " events of " + std::to_string(event_size));
  while (!in.remaining().empty()) {
    const std::int64_t time = wide ? in.take<std::int64_t>() : in.take<std::int32_t>();
    if (time > largest_event_time || time < -largest_event_time)
      in.fail("holds the time " + std::to_string(time) + ", beyond the times the collector holds");
    times.push_back(static_cast<double>(time));
    magnitudes.push_back(static_cast<double>(in.take<std::int32_t>()));
  }
  return bytes / event_size;
}

std::size_t decode_segment_value(std::string_view value, std::vector<double>& times,
                                 std::vector<double>& magnitudes) {
  reader in(value, "of a segment");
  in.take_head(segment_version, "E");
  const std::uint64_t count = in.take_varint("its count of events");
  // Every event takes at least two bytes.
  if (count == 0 || count > in.remaining().size() / 2)
    in.fail("states " + std::to_string(count) + " events, but " + std::to_string(in.remaining().size()) +
            " bytes follow (an event takes 2 to 15)");
  // Reserved only after the count was held against the bytes present, so a damaged count cannot
  // ask for huge memory: 10 bytes left allow at most 5 events.
  times.reserve(times.size() + count);
  magnitudes.reserve(magnitudes.size() + count);
  std::int64_t previous = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::int64_t delta = unzigzag(in.take_varint("a time"));
    // Two times within +-largest_event_time differ by at most twice it; the
    // test keeps the sum below from overflowing.
    if (delta > 2 * largest_event_time || delta < -2 * largest_event_time || previous + delta > largest_event_time ||
        previous + delta < -largest_event_time)
      in.fail("holds, at event " + std::to_string(i) + ", a time beyond the times the collector holds");
    previous += delta;
    const std::int64_t magnitude = unzigzag(in.take_varint("a magnitude"));
    // A varint can carry 64 bits, so the range the encoder starts from has to be checked here.
    if (magnitude > INT32_MAX || magnitude < INT32_MIN)
      in.fail("holds, at event " + std::to_string(i) + ", the magnitude " + std::to_string(magnitude) +
              ", beyond 32 bits");
    times.push_back(static_cast<double>(previous));
    magnitudes.push_back(static_cast<double>(magnitude));
  }
  // The count alone ends the loop, so leftover bytes mean that count and events disagree.
  if (!in.remaining().empty())
    in.fail("has " + std::to_string(in.remaining().size()) + " bytes after its " + std::to_string(count) +
            " events");
  return static_cast<std::size_t>(count);
}

std::int64_t decode_checkpoint_value(std::string_view value) {
  reader in(value, "of a checkpoint");
  in.take_head(segment_version, "O");
  const auto offset = in.take<std::int64_t>();
  // The fixed-width field can hold any signed value, so the sign is tested after reading.
  if (offset < 0) in.fail("holds the offset " + std::to_string(offset) + ", below 0");
  if (!in.remaining().empty()) in.fail("has bytes after the offset");
  return offset;
}

}  // namespace virelle::state_record
