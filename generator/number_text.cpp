#include "generator/number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace virelle {

void append_double(std::string& out, double value) {
  char text[64];  // the longest shortest form of a double takes 24 characters
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
  if (std::isfinite(value)) {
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

}  // namespace virelle
