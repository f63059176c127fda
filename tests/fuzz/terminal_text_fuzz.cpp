// Fuzz target: the escaping of text shown on a terminal (terminal_text).
//
// Input: the bytes to show, any bytes.
//
// Invariants:
//  - what is shown is safe for a terminal: printable ASCII and well-formed UTF-8 only, without C0
//    or C1 controls or DEL (judged by a strict JSON parser's UTF-8 check, not by our own code);
//  - escaping it again changes nothing;
//  - text that is safe already is shown as it is; other text is not;
//  - for an input without a backslash, undoing the escapes gives the input back: nothing is lost.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "terminal_safe.hpp"
#include "text/terminal_text.hpp"

namespace {

using virelle::fuzz::check;

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

// The bytes that `shown` stands for, read with the escapes terminal_text writes; nothing when it
// holds another escape.
std::optional<std::string> unescaped(std::string_view shown) {
  std::string bytes;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      bytes += shown[i];
      continue;
    }
    const std::string_view rest = shown.substr(i + 1);
    if (rest.starts_with('t')) bytes += '\t';
    else if (rest.starts_with('n')) bytes += '\n';
    else if (rest.starts_with('r')) bytes += '\r';
    if (rest.starts_with('t') || rest.starts_with('n') || rest.starts_with('r')) {
      i += 1;
      continue;
    }
    // \xHH: one byte; \u00HH: the code point U+00HH, a C1 control, in UTF-8 (C2 HH).
    const bool byte = rest.starts_with('x') && rest.size() >= 3;
    const bool c1 = rest.starts_with("u00") && rest.size() >= 5;
    if (!byte && !c1) return std::nullopt;
    const std::size_t at = byte ? 1 : 3;
    const auto high = hex_digit(rest[at]), low = hex_digit(rest[at + 1]);
    if (!high || !low) return std::nullopt;
    if (c1) bytes += '\xc2';
    bytes += static_cast<char>(*high * 16 + *low);
    i += at + 2;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = virelle::fuzz::as_text(data, size);
  const std::string shown = virelle::terminal_text(bytes);
  check(virelle::fuzz::terminal_safe(shown), "what is shown is safe for a terminal", shown);
  check(virelle::terminal_text(shown) == shown, "escaping what is shown again changes nothing", shown);
  if (virelle::fuzz::terminal_safe(bytes)) check(shown == bytes, "safe text is shown as it is", shown);
  else check(shown != bytes, "text that is not safe is not shown as it is", shown);
  if (bytes.find('\\') == std::string_view::npos) {
    const auto back = unescaped(shown);
    check(back.has_value(), "what is shown holds only the escapes of terminal_text", shown);
    check(*back == bytes, "undoing the escapes gives the input back", shown);
  }
  check(virelle::quoted_terminal_text(bytes) == "\"" + shown + "\"", "the quoted form is the text in quotes");
  return 0;
}
