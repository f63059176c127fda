#pragma once
// Floating-point values as the generator writes them: in a text that reads back as the same value.

#include <cstddef>
#include <string>

namespace virelle {

// Appends `value` to `out` in the stream's default form (six significant digits, printf's "%.6g" in the C locale)
// when that text reads back as exactly `value`: such texts stay as the generator has always written them (2.5,
// 1000, 0.1, 1e+06, 1e-05). Otherwise, where six digits would round the value, in the shortest text that reads back
// as it (std::to_chars): 123456789 rather than 1.23457e+08, 0.1234567 rather than 0.123457. Infinities and NaN are
// written as the stream writes them (inf, -inf, nan, -nan).
void append_double(std::string& out, double value);

// The longest text that append_double appends.
inline constexpr std::size_t longest_double_text = 32;

// Writes the text that append_double appends at `out`, which has room for longest_double_text characters; returns
// its end.
char* write_double(char* out, double value);

// The text that append_double appends.
std::string double_text(double value);

// `value` written by printf's `pattern`, a format with one conversion of a double ("%.0f", "%.2g"), in the C locale;
// at most 63 characters.
std::string printf_text(const char* pattern, double value);

}  // namespace virelle
