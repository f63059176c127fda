#include "generator/tweet_parser.hpp"

#include <algorithm>
#include <istream>
#include <stdexcept>
#include <string>

#include "generator/number_text.hpp"
#include "generator/record_fields.hpp"

namespace virelle {
namespace {

[[noreturn, gnu::cold, gnu::noinline]] void throw_time_out_of_range(double time, double seconds_per_time_unit) {
  throw std::runtime_error("Tweet time " + double_text(time) + " gives " + double_text(time * seconds_per_time_unit) +
                           " seconds with seconds_per_time_unit " + double_text(seconds_per_time_unit) +
                           ": expected a time in seconds from 0 to 2^64");
}

// Integer part of (time in seconds + 0.5): the nearest whole second, a half going up.
inline std::uint64_t seconds_of(double time, double seconds_per_time_unit) {
  const double seconds = time * seconds_per_time_unit;
  // Negative times have no meaning and the conversion is only defined inside the range of the target type.
  if (!(seconds >= 0.0 && seconds + 0.5 < 0x1p64)) [[unlikely]] {
    throw_time_out_of_range(time, seconds_per_time_unit);
  }
  return static_cast<std::uint64_t>(seconds + 0.5);
}

}  // namespace

void TweetParser::readBegin(std::istream& in) const {
  std::string header;
  std::getline(in, header);
  const auto commas = std::count(header.begin(), header.end(), ',');
  if (commas != 1 && commas != 2) throw std::runtime_error("Expecting 1 or 2 ',' in data file");
  has_msg = commas == 2;
}

void TweetParser::read(std::istream& in, Tweet& tweet) const {
  if (record_fields::read_tweet_line_in_place(in, has_msg, tweet.time, tweet.m, tweet.msg)) {
    tweet.t = seconds_of(tweet.time, params->seconds_per_time_unit);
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
  }
  tweet.t = seconds_of(tweet.time, params->seconds_per_time_unit);
}

bool TweetParser::readSeparator(std::istream& in) const { return record_fields::skip_whitespace(in); }

}  // namespace virelle
