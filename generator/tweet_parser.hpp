#pragma once
// Reader of the tweets data file, for orvex::IndexedDataset.
//
// File layout: a header line whose number of commas fixes the columns of every record line: one comma for
// "time,magnitude", two for "time,magnitude,message" (any other count is refused). Then one record per line: the
// time (decimal number), one separator character (normally ','), the magnitude (decimal number) and, in the
// three-column layout, a ',' and the message, which runs to the end of the line and may hold blanks, commas and
// quotes. Blanks and empty lines between records are skipped; the last line needs no line end. Lines may end
// in "\r\n" (Windows line ends): the carriage return is taken as part of the line end, never of the message.

#include <istream>

#include "generator/params.hpp"
#include "generator/record_fields.hpp"
#include "generator/plain_tweet_line.hpp"
#include "generator/tweet.hpp"
#include "generator/tweet_seconds.hpp"

namespace virelle {

struct TweetParser {
  using record_type = Tweet;

  // Whether the records carry the message column; learnt by readBegin from the header line.
  mutable bool has_msg = false;
  // Source of seconds_per_time_unit; the Params outlives every copy of the parser.
  const Params* params;

  explicit TweetParser(const Params& p) noexcept : params(&p) {}

  // Reads the header line and sets has_msg from its comma count.
  // Throws std::runtime_error "Expecting 1 or 2 ',' in data file" for any other count.
  void readBegin(std::istream& in) const;

  // Reads one record into `tweet`: time and magnitude, the message in the three-column layout (in the two-column
  // layout msg is left as it was), and t = time * seconds_per_time_unit taken to the nearest second, halves up.
  // Throws std::runtime_error:
  //  - "Expected ,  but got <c>" when the first non-blank character after the magnitude of a three-column record
  //    is not ','; "Expected ,  but got end of file" when the file ends right after the magnitude;
  //  - "Expected a number for the tweet time but got ..." (or magnitude) for a malformed number;
  //  - when the time in seconds is negative or beyond largest_simulated_time (2^53 - 1).
  // Inline, as skip: the usual line is read in the caller's loop (record_fields::plain_tweet_line), any other
  // through the general readers.
  void read(std::istream& in, Tweet& tweet) const {
    const record_fields::PlainTweetLine line = record_fields::buffered_plain_tweet_line(in, has_msg);
    if (line.next != nullptr) {
      const double seconds = line.time * params->seconds_per_time_unit;
      if (is_sendable_seconds(seconds)) [[likely]] {
        tweet.time = line.time;
        tweet.m = line.m;
        tweet.t = nearest_whole_second(seconds);
        if (has_msg) tweet.msg.assign(line.msg_first, line.msg_last);
        // Last: the caller's next look at the stream then takes the position from here, not from memory
        // written before the copy of the message.
        record_fields::consume_up_to(in, line.next);
        return;
      }
    }
    read_unusual(in, tweet);
  }

  // Consumes one record as read does, refusing exactly what read refuses with the same messages, without keeping
  // it: the index build only needs to know where each record ends.
  void skip(std::istream& in) const {
    const record_fields::PlainTweetLine line = record_fields::buffered_plain_tweet_line(in, has_msg);
    if (line.next != nullptr && has_sendable_seconds(line.time)) {
      record_fields::consume_up_to(in, line.next);
      return;
    }
    skip_unusual(in);
  }

  // Skips blanks and line ends; true when another record follows. Inline: it is called once per record.
  bool readSeparator(std::istream& in) const { return record_fields::skip_whitespace(in); }

 private:
  // Whether a time of a plain line (at most 7 digits, below 10^7) gives a sendable number of seconds. A product
  // rounds monotonically: with a unit from 0 that keeps 10^7 sendable, every such time is, and need not be
  // converted (a negative or not-a-number unit fails that test, and the time is then converted).
  bool has_sendable_seconds(double time) const noexcept {
    const double unit = params->seconds_per_time_unit;
    return (unit >= 0.0 && is_sendable_seconds(1e7 * unit)) || is_sendable_seconds(time * unit);
  }

  // read and skip for any other line, and for a time out of range (which they refuse).
  void read_unusual(std::istream& in, Tweet& tweet) const;
  void skip_unusual(std::istream& in) const;
};

inline TweetParser tweet_parser(const Params& params) noexcept { return TweetParser(params); }

}  // namespace virelle
