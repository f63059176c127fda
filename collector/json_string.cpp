#include "json_string.hpp"

#include <cstddef>

namespace virelle {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The range the second byte of a sequence starting with `lead` must lie in
// (Unicode Table 3-7), which excludes overlong forms, surrogates and code
// points above U+10FFFF; later bytes are 80-BF. Returns the sequence length,
// 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    return 4;
  }
  return 0;
}

void append_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\u00";
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

}  // namespace

void append_json_string(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        append_control(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    unsigned char low = 0, high = 0;
    const std::size_t length = sequence_length(c, low, high);
    // How far the bytes follow a well-formed sequence: a maximal subpart ends
    // at the first byte that cannot continue it.
    std::size_t valid = length == 0 ? 0 : 1;
    while (valid != 0 && valid < length && i + valid < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + valid]);
      if (next < low || next > high) break;
      low = 0x80;
      high = 0xBF;
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(bytes.data() + i, length);
      i += length;
    } else {
      out += replacement;
      i += valid == 0 ? 1 : valid;
    }
  }
  out += '"';
}

}  // namespace virelle
