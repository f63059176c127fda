#pragma once
// The plainest tweet record line, read in place from a stream's buffer by the tweet parser's read and skip, inline
// where they are called: they are met once per record, and a call into the general line reader (which handed its
// fields back through memory), with a call of memchr for a line end a few characters away, cost as much as the
// rest of the work on a record.

#include <istream>
#include <streambuf>

#include "generator/decimal_digits.hpp"
#include "generator/line_end.hpp"
#include "generator/stream_get_area.hpp"

namespace virelle::record_fields {

// Where a plain line ends and what it holds; `next` is nullptr when the line is not plain.
struct PlainTweetLine {
  const char* next = nullptr;  // past the line: its line end with a message, else its magnitude
  double time = 0.0;
  double m = 0.0;
  const char* msg_first = nullptr;  // the message, without a carriage return that ends it (with `has_msg`)
  const char* msg_last = nullptr;
};

// The line at `start` when it is the plainest one, as read_tweet_line_in_place would read it: the line starts right
// there (no blank before it), 32 characters of it or past it are in [start, end), it opens with the numbers that
// read_plain_record_numbers takes, followed, with `has_msg`, by ',' and a message whose line end is in [start,
// end), or without it by a character that cannot continue the magnitude. Anything else is left to the general
// readers, which also report any error.
inline PlainTweetLine plain_tweet_line(const char* start, const char* end, bool has_msg) noexcept {
  PlainTweetLine line;
  // A blank or line end first is the general path's to skip (so is any byte of 0x80 or more, a negative char).
  if (end - start < 32 || *start <= ' ') return line;
  const PlainRecordNumbers numbers = read_plain_record_numbers(start);
  if (numbers.end == nullptr) return line;
  if (has_msg) {
    if (*numbers.end != ',') return line;
    // Neither the numbers, their separator nor the ',' is a line end: the first one from the line's start ends
    // the message.
    const char* const line_end = find_line_end(start, end);
    if (line_end == nullptr) return line;
    line.msg_first = numbers.end + 1;
    line.msg_last = line_end != line.msg_first && *(line_end - 1) == '\r' ? line_end - 1 : line_end;
    line.next = line_end + 1;
  } else {
    if (*numbers.end == '.' || *numbers.end == 'e' || *numbers.end == 'E') return line;
    line.next = numbers.end;
  }
  line.time = numbers.time;
  line.m = numbers.m;
  return line;
}

// The plain line at the stream's position (see above), not consumed; none when the stream is not good.
inline PlainTweetLine buffered_plain_tweet_line(std::istream& in, bool has_msg) {
  if (!in.good()) return {};
  std::streambuf& buf = *in.rdbuf();
  return plain_tweet_line(GetArea::next(buf), GetArea::end(buf), has_msg);
}

// Consumes the characters up to `next`, which lies in the stream's buffered characters.
inline void consume_up_to(std::istream& in, const char* next) {
  std::streambuf& buf = *in.rdbuf();
  GetArea::consume(buf, next - GetArea::next(buf));
}

}  // namespace virelle::record_fields
