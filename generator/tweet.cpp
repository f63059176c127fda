/*
 * Makes time-shifted copies of a tweet and reads its two numbers from a stream.
 */
#include "generator/tweet.hpp"

#include <istream>

#include "generator/record_fields.hpp"

namespace virelle {

Tweet Tweet::operator+(std::uint64_t dt) const {
  Tweet shifted = *this;
  // Unsigned: a sum past 2^64 - 1 wraps round.
  shifted.t += dt;
  return shifted;
}

std::istream& operator>>(std::istream& in, Tweet& tweet) {
  tweet.time = record_fields::read_double(in, "the tweet time");
  record_fields::read_char(in, "a separator after the tweet time");
  tweet.m = record_fields::read_double(in, "the tweet magnitude");
  return in;
}

}  // namespace virelle
