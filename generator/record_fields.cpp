#include "generator/record_fields.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

namespace virelle::record_fields {
namespace {

using traits = std::istream::traits_type;
constexpr int eof = traits::eof();

bool is_space(int c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// The characters of one field. Numbers are short, so they stay in a fixed buffer and nothing is allocated per
// record; an unusually long one (formatted extraction accepts any number of digits) moves to a string.
class FieldText {
 public:
  void push(char c) {
    if (long_text_.empty() && size_ < short_text_.size() - 1) {
      short_text_[size_++] = c;
      return;
    }
    if (long_text_.empty()) long_text_.assign(short_text_.data(), size_);
    long_text_.push_back(c);
  }
  // Null-terminated.
  const char* data() noexcept {
    if (!long_text_.empty()) return long_text_.c_str();
    short_text_[size_] = '\0';
    return short_text_.data();
  }
  std::size_t size() const noexcept { return long_text_.empty() ? size_ : long_text_.size(); }
  std::string str() { return std::string(data(), size()); }

 private:
  std::array<char, 64> short_text_{};
  std::size_t size_ = 0;
  std::string long_text_;
};

// What was found, for an error message: the characters taken for the field followed by the character that ended
// it (when that is not a line end or blank), in double quotes; "end of file" when there was nothing at all.
std::string describe_found(FieldText& text, int next) {
  std::string found = text.str();
  if (next != eof && !is_space(next)) found.push_back(traits::to_char_type(next));
  if (found.empty()) return "end of file";
  return '"' + found + '"';
}

[[noreturn]] void throw_expected(std::string_view expected, std::string_view what, const std::string& found,
                                 std::string_view note = {}) {
  std::string message = "Expected ";
  message.append(expected).append(" for ").append(what).append(" but got ").append(found).append(note);
  throw std::runtime_error(message);
}

// Enters a formatted extraction: skips whitespace through the stream's own sentry. Throws when nothing follows.
void enter_field(std::istream& in, std::string_view expected, std::string_view what) {
  std::istream::sentry sentry(in);
  if (!sentry) throw_expected(expected, what, in.eof() ? "end of file" : "an unreadable stream");
}

}  // namespace

double read_double(std::istream& in, std::string_view what) {
  constexpr std::string_view expected = "a number";
  enter_field(in, expected, what);
  std::streambuf& buf = *in.rdbuf();
  FieldText text;
  bool mantissa_digits = false;
  bool decimal_point = false;
  bool exponent = false;
  bool exponent_digits = false;

  // The same character classes and order as the standard library's floating-point extraction.
  int c = buf.sgetc();
  if (c == '+' || c == '-') {
    text.push(traits::to_char_type(c));
    c = buf.snextc();
  }
  while (c != eof) {
    if (is_digit(c)) {
      text.push(traits::to_char_type(c));
      (exponent ? exponent_digits : mantissa_digits) = true;
    } else if (c == '.' && !decimal_point && !exponent) {
      text.push('.');
      decimal_point = true;
    } else if ((c == 'e' || c == 'E') && !exponent && mantissa_digits) {
      text.push('e');
      exponent = true;
      c = buf.snextc();
      if (c != '+' && c != '-') continue;
      text.push(traits::to_char_type(c));
    } else {
      break;
    }
    c = buf.snextc();
  }

  if (!mantissa_digits || (exponent && !exponent_digits)) throw_expected(expected, what, describe_found(text, c));

  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '+') ++first;  // from_chars takes no leading plus sign
  double value = 0.0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    // from_chars also refuses numbers that underflow, which formatted extraction takes as (nearly) zero.
    errno = 0;
    value = std::strtod(first, nullptr);
    if (std::isinf(value)) throw_expected(expected, what, describe_found(text, c), " (out of range)");
  } else if (error != std::errc{} || end != last) {
    throw_expected(expected, what, describe_found(text, c));
  }
  if (c == eof) in.setstate(std::ios_base::eofbit);
  return value;
}

std::uint64_t read_unsigned(std::istream& in, std::string_view what) {
  constexpr std::string_view expected = "an unsigned integer";
  enter_field(in, expected, what);
  std::streambuf& buf = *in.rdbuf();
  FieldText text;
  int c = buf.sgetc();
  if (c == '+') {
    text.push('+');
    c = buf.snextc();
  }
  std::uint64_t value = 0;
  bool digits = false;
  bool overflow = false;
  while (is_digit(c)) {
    text.push(traits::to_char_type(c));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    value = value * 10 + digit;
    digits = true;
    c = buf.snextc();
  }
  if (!digits) throw_expected(expected, what, describe_found(text, c));
  if (overflow) throw_expected(expected, what, describe_found(text, c), " (out of range)");
  if (c == eof) in.setstate(std::ios_base::eofbit);
  return value;
}

char read_char(std::istream& in, std::string_view what) {
  char c = 0;
  if (!(in >> c)) {
    std::string message = "Expected ";
    message.append(what).append(" but got end of file");
    throw std::runtime_error(message);
  }
  return c;
}

bool skip_whitespace(std::istream& in) {
  if (!in.good()) return false;
  std::streambuf& buf = *in.rdbuf();
  int c = buf.sgetc();
  while (is_space(c)) c = buf.snextc();
  if (c != eof) return true;
  in.setstate(std::ios_base::eofbit);
  return false;
}

}  // namespace virelle::record_fields
