#include "generator/number_text.hpp"

#include <cstdio>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace virelle {

char* write_double(char* out, double value) {
  // The longest text: the shortest form of a double, 24 characters.
  char* const last = out + longest_double_text;
  // Whole numbers of up to six digits (most magnitudes: follower counts) are written by six significant digits
  // as plain integers, which they read back as exactly: the replay writes one per message, so they take the
  // integer conversion rather than the floating-point one. Not -0, which is written with its sign.
  if (std::fabs(value) < 1e6 && value == std::trunc(value) && !(value == 0 && std::signbit(value)))
    return std::to_chars(out, last, static_cast<std::int32_t>(value)).ptr;
  char* end = std::to_chars(out, last, value, std::chars_format::general, 6).ptr;
  if (std::isfinite(value)) {
    double back = 0;
    const auto [read_end, error] = std::from_chars(out, end, back);
    if (error != std::errc{} || read_end != end || back != value) end = std::to_chars(out, last, value).ptr;
  }
  return end;
}

void append_double(std::string& out, double value) {
  char text[longest_double_text];
  out.append(text, write_double(text, value));
}

std::string double_text(double value) {
  std::string text;
  append_double(text, value);
  return text;
}

std::string printf_text(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace virelle
