/*
 * Reads the opening of a cascade record from a text stream: two tweet positions and the separator
 * between them. The functions share only the stream's read position, so the positions must be read
 * before the rest of their line is skipped.
 */
#include "generator/cascade.hpp"

#include <limits>
#include <stdexcept>
#include <string>

#include "generator/record_fields.hpp"

namespace virelle {

std::pair<std::uint64_t, std::uint64_t> read_cascade_positions(std::istream& in) {
  const std::uint64_t first = record_fields::read_unsigned(in, "the cascade's first tweet position");
  record_fields::read_char(in, "a separator after the cascade's first tweet position");
  const std::uint64_t last = record_fields::read_unsigned(in, "the cascade's last tweet position");
  // With first <= last, bounding `last` bounds both. So 3,7 passes if the maximum allows 7, while
  // 0,7 and 7,3 throw.
  if (first == 0 || first > last || last > max_cascade_position) {
    throw std::runtime_error("Invalid cascade " + std::to_string(first) + "," + std::to_string(last) +
                             ": expected 1-based tweet positions first <= last, from 1 to " +
                             std::to_string(max_cascade_position));
  }
  return {first, last};
}

void skip_cascade_header(std::istream& in) { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }

bool skip_to_next_cascade(std::istream& in) { return record_fields::skip_whitespace(in); }

}  // namespace virelle
