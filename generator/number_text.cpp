#include "generator/number_text.hpp"

#include <cstdio>

#include <charconv>
#include <cmath>
#include <system_error>

namespace virelle {

void append_double(std::string& out, double value) {
  char text[64];  // the longest shortest form of a double takes 24 characters
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
  // Whole numbers of up to six digits (most magnitudes: follower counts) are exact in six
  // significant digits; the replay writes one per message, so they skip the reading back.
  const bool exact = std::fabs(value) < 1e6 && value == std::trunc(value);
  if (!exact && std::isfinite(value)) {
    double back = 0;
    const auto [read_end, error] = std::from_chars(text, end, back);
    if (error != std::errc{} || read_end != end || back != value) end = std::to_chars(text, text + sizeof text, value).ptr;
  }
  out.append(text, end);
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
