#include "generator/record_fields.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>

#include "generator/decimal_digits.hpp"
#include "generator/line_end.hpp"
#include "generator/stream_get_area.hpp"

namespace virelle::record_fields {
namespace {

using traits = std::istream::traits_type;
constexpr int eof = traits::eof();

// Whitespace of the classic locale, which is what formatted extraction skips in the data files.
bool is_space(int c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

int as_int(char c) noexcept { return traits::to_int_type(c); }

// The syntax of a floating-point number as formatted extraction takes it: optional sign, digits with at most one
// decimal point (at least one digit), optional exponent 'e' or 'E' with optional sign and digits. Fed one
// character at a time; accept() tells whether the character continues the number.
class DoubleSyntax {
 public:
  bool accept(int c) noexcept {
    if (at_start_) {
      at_start_ = false;
      if (c == '+' || c == '-') return true;
    }
    if (after_exponent_mark_) {
      after_exponent_mark_ = false;
      if (c == '+' || c == '-') return true;
    }
    if (is_digit(c)) {
      (exponent_ ? exponent_digits_ : mantissa_digits_) = true;
      return true;
    }
    if (c == '.' && !decimal_point_ && !exponent_) {
      decimal_point_ = true;
      return true;
    }
    if ((c == 'e' || c == 'E') && !exponent_ && mantissa_digits_) {
      exponent_ = after_exponent_mark_ = true;
      return true;
    }
    return false;
  }
  bool complete() const noexcept { return mantissa_digits_ && (!exponent_ || exponent_digits_); }

 private:
  bool at_start_ = true;
  bool after_exponent_mark_ = false;
  bool mantissa_digits_ = false;
  bool decimal_point_ = false;
  bool exponent_ = false;
  bool exponent_digits_ = false;
};

// The characters of one field, for the slow path and for error messages. Numbers are short, so they stay in a
// fixed buffer; an unusually long one (formatted extraction accepts any number of digits) moves to a string.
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
  void append(const char* first, const char* last) {
    for (; first != last; ++first) push(*first);
  }
  // Null-terminated.
  const char* data() noexcept {
    if (!long_text_.empty()) return long_text_.c_str();
    short_text_[size_] = '\0';
    return short_text_.data();
  }
  std::size_t size() const noexcept { return long_text_.empty() ? size_ : long_text_.size(); }

 private:
  std::array<char, 64> short_text_;
  std::size_t size_ = 0;
  std::string long_text_;
};

// What was found, for an error message: the characters taken for the field followed by the character that ended
// it (when that is not a line end or blank), in double quotes; "end of file" when there was nothing at all.
std::string describe_found(const char* first, const char* last, int next) {
  std::string found(first, last);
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

// Skips whitespace before a field, as formatted extraction does. Throws when the stream has failed or ends there.
std::streambuf& enter_field(std::istream& in, std::string_view expected, std::string_view what) {
  if (!in.good()) throw_expected(expected, what, in.eof() ? "end of file" : "an unreadable stream");
  std::streambuf& buf = *in.rdbuf();
  int c = buf.sgetc();
  while (is_space(c)) c = buf.snextc();
  if (c == eof) {
    in.setstate(std::ios_base::eofbit);
    throw_expected(expected, what, "end of file");
  }
  return buf;
}

// Converts the text of a complete number (see DoubleSyntax). Returns false when the value is out of the range of
// a double.
bool convert_double(const char* first, const char* last, double& value) {
  if (*first == '+') ++first;  // from_chars takes no leading plus sign
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    // from_chars also refuses numbers that underflow, which formatted extraction takes as (nearly) zero.
    FieldText text;
    text.append(first, last);
    value = std::strtod(text.data(), nullptr);
    return !std::isinf(value);
  }
  return error == std::errc{} && end == last;
}

constexpr double exact_powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
                                          1e14, 1e15};

// A number read in place: where it ends (nullptr when the field is no plain decimal) and its value. Handed back in
// registers: a value handed back through memory was loaded right after the stores that wrote it, in a width the
// processor could not forward from them, and that stall cost more than the conversion itself.
struct PlainDecimal {
  const char* end;
  double value;
};

// The general case of parse_plain_decimal below, from the first digit or decimal point on.
[[gnu::noinline]] PlainDecimal parse_plain_decimal_digit_by_digit(const char* p, const char* end, bool negative) {
  std::uint64_t significand = 0;  // may wrap when there are too many digits; such a field is then refused
  const char* digits_start = p;
  while (p != end && is_digit(*p)) significand = significand * 10 + static_cast<std::uint64_t>(*p++ - '0');
  std::ptrdiff_t digits = p - digits_start;
  std::ptrdiff_t fraction_digits = 0;
  if (p != end && *p == '.') {
    const char* fraction_start = ++p;
    while (p != end && is_digit(*p)) significand = significand * 10 + static_cast<std::uint64_t>(*p++ - '0');
    fraction_digits = p - fraction_start;
    digits += fraction_digits;
  }
  if (p == end || digits == 0 || digits > 15 || *p == 'e' || *p == 'E') return {nullptr, 0.0};
  double value = static_cast<double>(significand);
  if (fraction_digits != 0) value /= exact_powers_of_ten[fraction_digits];
  if (negative) value = -value;
  return {p, value};
}

// Fast path for the usual field, a plain decimal: optional sign, digits with at most one decimal point, 15 digits
// at most, no exponent, and the character after it already in the buffer [first, end). Significand and power of
// ten are then both exact doubles, so one division rounds correctly, as the standard conversion does. Gives the
// end of the number, or nullptr when the field is anything else (left to the general path).
//
// `readable_end` (at least `end`) bounds the memory that may be read: when eight characters can be read, an
// integer of fewer than eight digits (the times and magnitudes of the data files) is classified and converted
// eight characters at a time instead of one digit per loop turn, whose unpredictable exit cost more than the
// rest of the record.
inline PlainDecimal parse_plain_decimal(const char* first, const char* end, const char* readable_end) {
  const char* p = first;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  if constexpr (std::endian::native == std::endian::little) {
    if (readable_end - p >= 8) [[likely]] {
      std::uint64_t chunk = 0;
      std::memcpy(&chunk, p, sizeof chunk);
      const int count = leading_digit_count(chunk);
      const char* after = p + count;
      if (count != 0 && count < 8 && after < end && *after != '.' && *after != 'e' && *after != 'E') [[likely]] {
        const auto value = static_cast<double>(digits_value(chunk, count));
        return {after, negative ? -value : value};
      }
    }
  }
  return parse_plain_decimal_digit_by_digit(p, end, negative);
}

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

const char* skip_blanks(const char* p, const char* end) noexcept {
  while (p != end && is_blank(*p)) ++p;
  return p;
}

}  // namespace

const char* without_carriage_return(const char* first, const char* last) noexcept {
  return last != first && *(last - 1) == '\r' ? last - 1 : last;
}

void drop_carriage_return(std::string& line) noexcept {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool read_tweet_line_in_place(std::istream& in, bool has_msg, TweetLine& line) {
  if (!in.good()) return false;
  std::streambuf& buf = *in.rdbuf();
  const char* const start = GetArea::next(buf);
  const char* const end = GetArea::end(buf);
  const char* p = start;
  while (p != end && is_space(*p)) ++p;
  if (p == end) return false;
  const char* const record_start = p;

  // Neither a number nor the blanks around the separator hold a line end, so the fields are read up to the end of
  // the buffered characters; a field that reaches it, or a line end where a field must stand, is left to the field
  // readers. Only the message is searched for its line end: the first one from the record's start, since none
  // stands among the fields before it, which lets the search start without waiting for them.
  double time = 0.0;
  double m = 0.0;
  const PlainRecordNumbers plain = end - p >= 16 ? read_plain_record_numbers(p) : PlainRecordNumbers{};
  if (plain.end != nullptr && (has_msg ? *plain.end == ',' : *plain.end != '.' && *plain.end != 'e' && *plain.end != 'E')) {
    // The usual line: "<time>,<magnitude>" with short whole numbers.
    time = plain.time;
    m = plain.m;
    p = plain.end;
  } else {
    const PlainDecimal time_field = parse_plain_decimal(p, end, end);
    if (time_field.end == nullptr) return false;
    p = skip_blanks(time_field.end, end);
    if (p == end || *p == '\n') return false;
    ++p;  // the separator, whatever it is
    p = skip_blanks(p, end);
    if (p == end || *p == '\n') return false;
    const PlainDecimal m_field = parse_plain_decimal(p, end, end);
    if (m_field.end == nullptr) return false;
    time = time_field.value;
    m = m_field.value;
    p = m_field.end;
  }
  if (has_msg) {
    p = skip_blanks(p, end);
    if (p == end || *p != ',') return false;
    ++p;
    const char* const line_end = find_line_end(record_start, end);
    if (line_end == nullptr) return false;
    line.msg = std::string_view(p, static_cast<std::size_t>(without_carriage_return(p, line_end) - p));
    p = line_end + 1;
  }
  line.time = time;
  line.m = m;
  GetArea::consume(buf, p - start);
  return true;
}

double read_double(std::istream& in, std::string_view what) {
  constexpr std::string_view expected = "a number";
  std::streambuf& buf = enter_field(in, expected, what);
  double value = 0.0;

  // In place, when the number and the character after it are already in the buffer.
  const char* const first = GetArea::next(buf);
  const char* const buffered_end = GetArea::end(buf);
  if (const PlainDecimal plain = parse_plain_decimal(first, buffered_end, buffered_end); plain.end != nullptr) {
    GetArea::consume(buf, plain.end - first);
    return plain.value;
  }
  DoubleSyntax syntax;
  const char* last = first;
  while (last != buffered_end && syntax.accept(as_int(*last))) ++last;
  if (last != buffered_end) {
    if (!syntax.complete()) throw_expected(expected, what, describe_found(first, last, as_int(*last)));
    if (!convert_double(first, last, value)) {
      throw_expected(expected, what, describe_found(first, last, as_int(*last)), " (out of range)");
    }
    GetArea::consume(buf, last - first);
    return value;
  }

  // Otherwise one character at a time, letting the buffer refill.
  syntax = DoubleSyntax();
  FieldText text;
  int c = buf.sgetc();
  while (c != eof && syntax.accept(c)) {
    text.push(traits::to_char_type(c));
    c = buf.snextc();
  }
  const char* text_first = text.data();
  const char* text_last = text_first + text.size();
  if (!syntax.complete()) throw_expected(expected, what, describe_found(text_first, text_last, c));
  if (!convert_double(text_first, text_last, value)) {
    throw_expected(expected, what, describe_found(text_first, text_last, c), " (out of range)");
  }
  if (c == eof) in.setstate(std::ios_base::eofbit);
  return value;
}

std::uint64_t read_unsigned(std::istream& in, std::string_view what) {
  constexpr std::string_view expected = "an unsigned integer";
  std::streambuf& buf = enter_field(in, expected, what);

  // In place, when the number and the character after it are already in the buffer and it has at most 19 digits
  // (which cannot overflow).
  {
    const char* const first = GetArea::next(buf);
    const char* const buffered_end = GetArea::end(buf);
    const char* p = first;
    if (p != buffered_end && *p == '+') ++p;
    const char* const digits_start = p;
    std::uint64_t value = 0;
    while (p != buffered_end && is_digit(*p) && p - digits_start < 19) {
      value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
    }
    if (p != buffered_end && p != digits_start && !is_digit(*p)) {
      GetArea::consume(buf, p - first);
      return value;
    }
  }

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
  const char* text_first = text.data();
  const char* text_last = text_first + text.size();
  if (!digits) throw_expected(expected, what, describe_found(text_first, text_last, c));
  if (overflow) throw_expected(expected, what, describe_found(text_first, text_last, c), " (out of range)");
  if (c == eof) in.setstate(std::ios_base::eofbit);
  return value;
}

int take_non_blank(std::istream& in) {
  if (!in.good()) return eof;
  std::streambuf& buf = *in.rdbuf();
  int c = buf.sgetc();
  while (is_space(c)) c = buf.snextc();
  if (c == eof) {
    in.setstate(std::ios_base::eofbit);
    return eof;
  }
  buf.sbumpc();
  return c;
}

char read_char(std::istream& in, std::string_view what) {
  const int c = take_non_blank(in);
  if (c != eof) return traits::to_char_type(c);
  std::string message = "Expected ";
  message.append(what).append(in.eof() ? " but got end of file" : " but got an unreadable stream");
  throw std::runtime_error(message);
}

bool skip_whitespace_from_here(std::istream& in) {
  if (!in.good()) return false;
  std::streambuf& buf = *in.rdbuf();
  int c = buf.sgetc();
  while (is_space(c)) c = buf.snextc();
  if (c != eof) return true;
  in.setstate(std::ios_base::eofbit);
  return false;
}

}  // namespace virelle::record_fields
