#pragma once
// Whether text may go to a terminal as it is, judged without the project's own UTF-8 code: a strict
// JSON parser's UTF-8 check is the reference.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace virelle::fuzz {

// True when `text` holds printable ASCII and well-formed UTF-8 only: no C0 control, no DEL, no C1
// control (U+0080 to U+009F), no byte outside a well-formed sequence.
inline bool terminal_safe(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // C2 80 to C2 9F encode U+0080 to U+009F (C2 before anything else below A0 is ill-formed).
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return false;
    if (c == '"' || c == '\\') json += '\\';
    json += text[i];
  }
  return nlohmann::json::accept(json + "\"");
}

}  // namespace virelle::fuzz
