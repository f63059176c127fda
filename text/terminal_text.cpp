/*
 * Escapes outside text for a terminal by taking one UTF-8 unit at a time off the front and
 * choosing its form by validity, length and lead byte. Each unit is at least one byte long, so the
 * loop ends.
 */
#include "text/terminal_text.hpp"

#include "text/utf8.hpp"

namespace virelle {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += hex_digits[byte >> 4];
  out += hex_digits[byte & 0xF];
}

void append_ascii(std::string& out, unsigned char c) {
  switch (c) {
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  // Only valid one-byte units arrive here, so `c` is below 0x80.
  if (c < 0x20 || c == 0x7F) append_byte_escape(out, c);
  else out += static_cast<char>(c);
}

}  // namespace

std::string terminal_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const utf8_unit unit = first_utf8_unit(bytes);
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (!unit.valid) {
      for (std::size_t i = 0; i < unit.length; ++i) append_byte_escape(out, static_cast<unsigned char>(bytes[i]));
    } else if (unit.length == 1) {
      append_ascii(out, lead);
    } else if (lead == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0) {
      // A C1 control: terminals that read UTF-8 act on U+009B as on ESC [.
      out += "\\u00";
      out += hex_digits[static_cast<unsigned char>(bytes[1]) >> 4];
      out += hex_digits[static_cast<unsigned char>(bytes[1]) & 0xF];
    } else {
      out.append(bytes.data(), unit.length);
    }
    bytes.remove_prefix(unit.length);
  }
  return out;
}

std::string quoted_terminal_text(std::string_view bytes) { return "\"" + terminal_text(bytes) + "\""; }

}  // namespace virelle
