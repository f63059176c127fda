#pragma once
// The generator's tweet record: one line of the tweets data file.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace virelle {

struct Tweet {
  std::uint64_t t = 0;       // time in whole seconds of simulated time (set by the parser from `time`)
  double time = 0.0;         // the time column, in the data set's own unit, from the start of the cascade
  double m = 0.0;            // the magnitude column
  std::string msg = "None";  // the message column when the file has one

  // A copy of the tweet shifted by `dt` seconds: only `t` changes.
  Tweet operator+(std::uint64_t dt) const;
};

// Reads the time, one separator character (any non-blank character) and the magnitude into `time` and `m`;
// touches neither `t` nor `msg`. Leading blanks and line ends are skipped before each of the three.
// Throws std::runtime_error naming the field and what was found when a number cannot be read or the stream ends
// before the magnitude.
std::istream& operator>>(std::istream& in, Tweet& tweet);

}  // namespace virelle
