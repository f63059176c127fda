#pragma once
// Readers of the fields of the data-file records (tweets and cascades).
//
// They accept the same text as formatted extraction (std::istream >> double / >> std::uint64_t) for every valid
// field and give the same values, but read the characters in place from the stream's buffer and convert them
// without the locale machinery (a shortcut for plain decimals, std::from_chars otherwise), which makes the indexing
// pass over a large data file several times faster. Whitespace is that of the classic locale. They also report a
// field that cannot be read with a std::runtime_error instead of a failed stream, so that a malformed record can
// never be skipped or re-read endlessly.
//
// Errors read "Expected <what> but got <found>", where found is the offending text in double quotes (the characters
// taken for the field and the character that ended it) or "end of file".

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace virelle::record_fields {

// Skips whitespace, then reads a decimal floating-point number: optional sign, digits with at most one decimal
// point and at least one digit, optional exponent ('e' or 'E', optional sign, digits). Stops at the first
// character that cannot continue the number and leaves it in the stream. Sets eofbit when the number ends the
// stream. `what` names the field in the error message ("the tweet time", ...).
// Throws std::runtime_error when no number stands there or it is too large for a double.
double read_double(std::istream& in, std::string_view what);

// Skips whitespace, then reads an unsigned decimal integer (optional '+', digits) as formatted extraction does.
// A '-' sign is refused rather than wrapped around. Throws std::runtime_error when no number stands there or it
// does not fit in 64 bits.
std::uint64_t read_unsigned(std::istream& in, std::string_view what);

// Skips whitespace and extracts one character; returns it as an int, or std::char_traits<char>::eof() when the
// stream ends first (eofbit set) or has failed.
int take_non_blank(std::istream& in);

// Skips whitespace and extracts one character. Throws std::runtime_error "Expected <what> but got end of file"
// when none is left.
char read_char(std::istream& in, std::string_view what);

// A line of a file written with Windows line ends ("\r\n") holds its text without the carriage return: the end
// of the line's text [first, last) once a '\r' that ends it is left out, or `last`. Only one is left out.
const char* without_carriage_return(const char* first, const char* last) noexcept;
// The same for a line read whole into `line`.
void drop_carriage_return(std::string& line) noexcept;

// The fields of a tweet record line read in place: its two numbers and, in the three-column layout, its message
// as it stands in the stream's buffer (valid until the stream is read again).
struct TweetLine {
  double time = 0.0;
  double m = 0.0;
  std::string_view msg;
};

// Fast path of a whole tweet record, for large files: when the record's fields (and, with `has_msg`, its line end)
// are already in the stream's buffer and its time and magnitude are plain decimals (no exponent, at most 15
// digits) with every field on that line, reads time, separator, magnitude and, when `has_msg`, the ',' and the
// message up to the line end (consumed; the message without a carriage return that ends it), exactly as the field
// readers above would, and returns true.
// Otherwise consumes nothing and returns false, leaving the record to the field readers (which also report any
// error).
bool read_tweet_line_in_place(std::istream& in, bool has_msg, TweetLine& line);

// Skips whitespace (blanks, tabs, line ends); returns true when a character follows, false at the end of the
// stream. Never sets failbit, so the stream can still be repositioned after the last record.
bool skip_whitespace_from_here(std::istream& in);

// The same, answered in place when the next character is already buffered and no whitespace: the usual case
// between two records, met once per record.
inline bool skip_whitespace(std::istream& in) {
  if (in.good()) {
    // Every whitespace character is at most ' ', and so is the end of the stream (a negative int_type).
    if (in.rdbuf()->sgetc() > ' ') return true;
  }
  return skip_whitespace_from_here(in);
}

}  // namespace virelle::record_fields
