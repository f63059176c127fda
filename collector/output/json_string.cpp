/*
 * Copies the input into the output string in one pass, ASCII byte by byte and everything else one
 * UTF-8 unit at a time, escaping or replacing what JSON text cannot hold as it goes.
 */
#include "output/json_string.hpp"

#include <cstddef>

#include "text/utf8.hpp"

namespace virelle {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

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
    // One U+FFFD per maximal subpart of an ill-formed sequence.
    const utf8_unit unit = first_utf8_unit(bytes.substr(i));
    if (unit.valid) out.append(bytes.data() + i, unit.length);
    else out += replacement;
    // An ill-formed unit has a length too, so the loop resumes right after the bytes that the
    // replacement stands for.
    i += unit.length;
  }
  out += '"';
}

}  // namespace virelle
