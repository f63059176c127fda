#include "generator/tweet_parser.hpp"

#include <algorithm>
#include <charconv>
#include <istream>
#include <stdexcept>
#include <string>

#include "generator/record_fields.hpp"
#include "generator/simulated_time.hpp"

namespace virelle {
namespace {

// The shortest text that reads back as `value`: a refused time is shown as it was read, every digit.
std::string shortest(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

[[noreturn, gnu::cold, gnu::noinline]] void throw_time_out_of_range(double time, double seconds_per_time_unit) {
  throw std::runtime_error("Tweet time " + shortest(time) + " gives " + shortest(time * seconds_per_time_unit) +
                           " seconds with seconds_per_time_unit " + shortest(seconds_per_time_unit) +
                           ": expected a time in seconds from 0 to 2^53 - 1 (" +
                           std::to_string(largest_simulated_time) + "), the largest the collector holds");
}

// The time in seconds, refused unless a replay may send it.
inline double checked_seconds(double time, double seconds_per_time_unit) {
  const double seconds = time * seconds_per_time_unit;
  if (!is_sendable_seconds(seconds)) [[unlikely]] throw_time_out_of_range(time, seconds_per_time_unit);
  return seconds;
}

}  // namespace

void TweetParser::readBegin(std::istream& in) const {
  std::string header;
  std::getline(in, header);
  const auto commas = std::count(header.begin(), header.end(), ',');
  if (commas != 1 && commas != 2) throw std::runtime_error("Expecting 1 or 2 ',' in data file");
  has_msg = commas == 2;
}

void TweetParser::read_unusual(std::istream& in, Tweet& tweet) const {
  record_fields::TweetLine line;
  if (record_fields::read_tweet_line_in_place(in, has_msg, line)) {
    tweet.time = line.time;
    tweet.m = line.m;
    if (has_msg) tweet.msg.assign(line.msg);
    tweet.t = nearest_whole_second(checked_seconds(tweet.time, params->seconds_per_time_unit));
    return;
  }
  in >> tweet;
  if (has_msg) {
    const int separator = record_fields::take_non_blank(in);
    if (separator == std::istream::traits_type::eof()) {
      throw std::runtime_error(in.eof() ? "Expected ,  but got end of file" : "Expected ,  but got an unreadable stream");
    }
    if (separator != ',') {
      throw std::runtime_error("Expected ,  but got " + std::string(1, std::istream::traits_type::to_char_type(separator)));
    }
    // Reuses the record's storage. A message that ends the file without a line end is read whole; so is an
    // empty one there, for which getline reports a failure that must not stay on the stream.
    if (!std::getline(in, tweet.msg) && !in.bad()) in.clear(std::ios_base::eofbit);
    // A file with Windows line ends: the carriage return ends the line, it is no part of the message.
    record_fields::drop_carriage_return(tweet.msg);
  }
  tweet.t = nearest_whole_second(checked_seconds(tweet.time, params->seconds_per_time_unit));
}

void TweetParser::skip_unusual(std::istream& in) const {
  record_fields::TweetLine line;
  if (record_fields::read_tweet_line_in_place(in, has_msg, line)) {
    // The time is refused here as read refuses it.
    checked_seconds(line.time, params->seconds_per_time_unit);
    return;
  }
  // Anything unusual (a field that runs past the buffered characters, an exponent, an error to report) is read
  // whole, so that it is accepted or refused exactly as read does.
  Tweet scratch;
  read_unusual(in, scratch);
}

}  // namespace virelle
