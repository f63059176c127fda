// Rendering of numbers in the collector's texts: printf's "%f" form (fixed
// notation, six decimals, leading '-' for negatives, no grouping, no width).
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace virelle {

// Appends `value` in "%f" form to `out`. std::to_chars with fixed notation and
// precision 6 gives the same characters as printf("%f") in the C locale, but
// does not depend on the process locale and needs no format parsing.
inline void append_fixed(std::string& out, double value) {
  // Whole numbers (every event time and magnitude) are written as integers
  // followed by six zeros: the same characters, several times faster. Up to
  // 2^53 every whole double converts to an integer and back exactly; -0 keeps
  // its sign in "%f" form and takes the general path.
  constexpr double exact_limit = 9007199254740992.0;  // 2^53
  if (value >= -exact_limit && value <= exact_limit) {
    const auto whole = static_cast<long long>(value);
    if (static_cast<double>(whole) == value && (whole != 0 || !std::signbit(value))) {
      char digits[32];
      char* end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
      std::memcpy(end, ".000000", 7);
      out.append(digits, end + 7);
      return;
    }
  }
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
