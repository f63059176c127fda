#pragma once
// The index build's pass over the usual tweet record line, inline in the build's loop: it is met once per record,
// and a call into the general line reader, with the conversion of a magnitude that nobody looks at, cost as much
// as the rest of the build's work on the line.

#include <istream>
#include <streambuf>

#include "generator/decimal_digits.hpp"
#include "generator/line_end.hpp"
#include "generator/stream_get_area.hpp"

namespace virelle::record_fields {

// Consumes the record line at the stream's position when it is the plainest one, exactly as
// read_tweet_line_in_place would consume it, and returns true: the line starts right there (no blank before it),
// 32 characters of it or past it are buffered, it opens with the numbers that read_plain_record_numbers takes
// (followed, with `has_msg`, by ',' and a message whose line end is buffered; without it, by a character that
// cannot continue the magnitude), and its time gives a number of seconds that the tweet parser accepts (from 0 to
// 2^53 - 1, with `seconds_per_time_unit`). Otherwise consumes nothing and returns false: the line is left to the
// parser's general path, which reads it whole and reports any error.
inline bool skip_plain_tweet_line(std::istream& in, bool has_msg, double seconds_per_time_unit) {
  if (!in.good()) return false;
  std::streambuf& buf = *in.rdbuf();
  const char* const start = GetArea::next(buf);
  const char* const end = GetArea::end(buf);
  // A blank or line end first is the general path's to skip (so is any byte of 0x80 or more, a negative char).
  if (end - start < 32 || *start <= ' ') return false;
  const PlainRecordNumbers plain = read_plain_record_numbers(start);
  if (plain.end == nullptr) return false;
  const char* next = plain.end;
  if (has_msg) {
    if (*plain.end != ',') return false;
    // Neither the numbers, their separator nor the ',' is a line end: the first one from the line's start ends
    // the message.
    const char* const line_end = find_line_end(start, end);
    if (line_end == nullptr) return false;
    next = line_end + 1;
  } else if (*plain.end == '.' || *plain.end == 'e' || *plain.end == 'E') {
    return false;
  }
  // The range the parser accepts: what is refused is refused by the general path, with its message. A time of
  // at most 7 digits stays below 10^7, and a product rounds monotonically: with a unit from 0 that keeps 10^7
  // seconds in range, every such time is, and the time need not be converted (a negative or not-a-number unit
  // fails that test, and the time is then checked itself).
  if (!(seconds_per_time_unit >= 0.0 && 1e7 * seconds_per_time_unit < 0x1p53)) {
    const double seconds = plain.time * seconds_per_time_unit;
    if (!(seconds >= 0.0 && seconds < 0x1p53)) return false;
  }
  GetArea::consume(buf, next - start);
  return true;
}

}  // namespace virelle::record_fields
