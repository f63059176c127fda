/*
 * Turns a cascade's state into the bytes of keys and values and back. The encoders append fields
 * behind a two-byte head; the decoders take them off in the same order through a reader that
 * throws before it would run past the end. Fields carry no names, so a change to an encoder needs
 * the same change in its decoder. Free text has no stored length: it comes last and takes whatever
 * remains.
 */
#include "state_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <stdexcept>
#include <type_traits>

namespace virelle::state_record {

namespace {

// Shifting out the low byte first gives the same bytes on any host. Going through the unsigned
// type makes negative numbers work too: the i32 value -2 becomes FE FF FF FF.
template <typename T>
void put(std::string& out, T value) {
  using U = std::make_unsigned_t<T>;
  auto bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out += static_cast<char>(bits & 0xFF);
    bits = static_cast<U>(bits >> 8);
  }
}

// Keeps the exact bits, with no rounding through text, so a window read back still compares equal
// to the one that was saved.
void put_double(std::string& out, double value) { put(out, std::bit_cast<std::uint64_t>(value)); }

// Reads fields off the front of a record, refusing to run past its end.
class reader {
 public:
  // Neither the bytes nor `what` are copied, so both must outlive the reader.
  reader(std::string_view bytes, const char* what) : rest(bytes), what(what) {}

  template <typename T>
  T take() {
    // The length is checked before any byte is touched. Below, each byte passes through unsigned
    // char, since a plain char of 0x80 or more may be negative and would spill ones into the
    // higher bits.
    need(sizeof(T));
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bits = static_cast<U>(bits | static_cast<U>(static_cast<U>(static_cast<unsigned char>(rest[i])) << (8 * i)));
    rest.remove_prefix(sizeof(T));
    return static_cast<T>(bits);
  }

  double take_double() { return std::bit_cast<double>(take<std::uint64_t>()); }

  // Reads the version and the kind, which must be one of `kinds`; returns the kind.
  char take_head(std::string_view kinds) {
    const auto version = take<std::uint8_t>();
    if (version != format_version)
      fail("has format version " + std::to_string(version) + ", this collector reads version " +
           std::to_string(format_version));
    const auto found = static_cast<char>(take<std::uint8_t>());
    if (kinds.find(found) == std::string_view::npos) fail("is of an unknown kind");
    return found;
  }

  std::string_view remaining() const noexcept { return rest; }

  [[noreturn]] void fail(const std::string& problem) const {
    throw std::runtime_error(std::string("state record ") + what + " " + problem);
  }

 private:
  void need(std::size_t bytes) const {
    if (rest.size() < bytes) fail("is truncated");
  }
  std::string_view rest;
  const char* what;
};

std::string head(char kind) {
  std::string out;
  out += static_cast<char>(format_version);
  out += kind;
  return out;
}

}  // namespace

// Compaction matches keys byte for byte, so one source and cid must give the same bytes each time.
// Source 1 with cid "ab" gives 01 'K' 01 00 00 00 'a' 'b', 8 bytes.
std::string id_key(std::int32_t source, std::string_view cid) {
  std::string out = head('K');
  put(out, source);
  out += cid;
  return out;
}

std::string chunk_key(std::int32_t source, std::string_view cid, std::uint64_t seq, std::uint32_t chunk) {
  std::string out = head('D');
  put(out, source);
  put(out, seq);
  put(out, chunk);
  out += cid;
  return out;
}

std::string live_value(const cascade_header& header) {
  std::string out = head('L');
  put(out, header.seq);
  // This count tells the decoder where the windows stop and the message starts: with two windows
  // the message begins at byte 2 + 8 + 2 + 2 x 12 = 36.
  put(out, static_cast<std::uint16_t>(header.due_partials.size()));
  for (const auto& [window, due] : header.due_partials) {
    put_double(out, window);
    put(out, due);
  }
  out += header.msg;
  return out;
}

std::string retired_value() { return head('R'); }

// The range must lie within the cascade's series and hold 1 to 64 events, or decode_chunk_value
// will refuse the record.
std::string chunk_value(const tweetCascade& cascade, std::size_t first, std::size_t count) {
  // Times are whole numbers within +-largest_event_time and magnitudes whole
  // 32-bit values, both stored as doubles: the casts are exact.
  const auto fits_32_bits = [](double time) { return time >= -2147483648.0 && time <= 2147483647.0; };
  // One time outside 32 bits widens the whole chunk: 64 events then take 2 + 12 x 64 = 770 bytes
  // instead of 514.
  const bool wide = !std::all_of(cascade.times.begin() + static_cast<std::ptrdiff_t>(first),
                                 cascade.times.begin() + static_cast<std::ptrdiff_t>(first + count), fits_32_bits);
  std::string out = head(wide ? 'W' : 'D');
  out.reserve(2 + (wide ? 12 : 8) * count);
  for (std::size_t i = first; i < first + count; ++i) {
    if (wide) put(out, static_cast<std::int64_t>(cascade.times[i]));
    else put(out, static_cast<std::int32_t>(cascade.times[i]));
    put(out, static_cast<std::int32_t>(cascade.magnitudes[i]));
  }
  return out;
}

key_fields decode_key(std::string_view key) {
  reader in(key, "key");
  key_fields fields;
  const auto version = in.take<std::uint8_t>();
  if (version != format_version)
    in.fail("has format version " + std::to_string(version) + ", this collector reads version " +
            std::to_string(format_version));
  fields.kind = static_cast<char>(in.take<std::uint8_t>());
  if (fields.kind != 'K' && fields.kind != 'D') in.fail("is of an unknown kind");
  fields.source = in.take<std::int32_t>();
  if (fields.kind == 'D') {
    fields.seq = in.take<std::uint64_t>();
    fields.chunk = in.take<std::uint32_t>();
  }
  fields.cid.assign(in.remaining());
  return fields;
}

// A record of another version gives false here, not an exception; decode_live_value then reports
// it.
bool is_retired_value(std::string_view value) {
  return value.size() == 2 && static_cast<std::uint8_t>(value[0]) == format_version && value[1] == 'R';
}

cascade_header decode_live_value(std::string_view value) {
  reader in(value, "of a cascade");
  in.take_head("L");
  cascade_header header;
  header.seq = in.take<std::uint64_t>();
  const auto windows = in.take<std::uint16_t>();
  for (std::uint16_t i = 0; i < windows; ++i) {
    // Read in a statement of its own: the order in which function arguments are evaluated is not
    // fixed, and the window must be taken before its count.
    const double window = in.take_double();
    header.due_partials.emplace_back(window, in.take<std::uint32_t>());
  }
  header.msg.assign(in.remaining());
  return header;
}

std::size_t decode_chunk_value(std::string_view value, std::vector<double>& times, std::vector<double>& magnitudes) {
  reader in(value, "of events");
  const bool wide = in.take_head("DW") == 'W';
  const std::size_t event_size = wide ? 12 : 8;
  const std::size_t bytes = in.remaining().size();
  // Checked before anything is appended. In the 'D' form 20 bytes fail, as 20 % 8 is 4, and 512
  // bytes are the full 64 events. A bad time further down can still leave earlier events in the
  // two series.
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

}  // namespace virelle::state_record
