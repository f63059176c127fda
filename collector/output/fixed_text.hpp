// Rendering of numbers in the collector's texts: printf's "%f" form (fixed
// notation, six decimals, leading '-' for negatives, no grouping, no width).
#pragma once

#include <charconv>
#include <string>
#include <vector>

namespace virelle {

// Appends `value` in "%f" form to `out`. std::to_chars with fixed notation and
// precision 6 gives the same characters as printf("%f") in the C locale, but
// does not depend on the process locale and needs no format parsing.
inline void append_fixed(std::string& out, double value) {
  // The largest double in fixed notation has 309 integer digits.
  char buffer[320];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  out.append(buffer, result.ptr);
}

// Appends `values` as "[v1,v2,...]", each in "%f" form.
inline void append_fixed_list(std::string& out, const std::vector<double>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    append_fixed(out, values[i]);
  }
  out += ']';
}

inline std::string fixed_text(double value) {
  std::string out;
  append_fixed(out, value);
  return out;
}

}  // namespace virelle
