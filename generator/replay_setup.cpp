/*
 * Settings from the environment and the parameters are checked here, and a bad one raises
 * std::runtime_error with its name and value. An unset variable yields nothing or the caller's
 * fallback, whereas one set to an empty text goes to the parser and is refused.
 */
#include "generator/replay_setup.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "generator/simulated_time.hpp"

namespace virelle {

std::uint32_t parse_generator_seed(std::string_view text) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t value = 0;
  bool valid = !text.empty();
  for (const char c : text) {
    // Testing the value before it grows keeps it below about 4.3e10, so even a very long text
    // cannot overflow 64 bits. 4294967296 passes this test on its last digit and is caught after
    // the loop.
    if (c < '0' || c > '9' || value > largest) {
      valid = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!valid || value > largest) {
    throw std::runtime_error(std::string(generator_seed_variable) +
                             " must be a decimal number from 0 to 4294967295, got \"" + std::string(text) + "\"");
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> generator_seed_from_environment() {
  const char* text = std::getenv(generator_seed_variable);
  if (text == nullptr) return std::nullopt;
  return parse_generator_seed(text);
}

std::chrono::milliseconds parse_seconds(std::string_view name, std::string_view text) {
  // Digits, optionally a point and more digits: no sign, exponent, blank or unit.
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    for (const char c : part)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // "10", "0.5" and ".5" pass; "", "." and "5." do not. The digits check accepts an empty part,
  // hence the separate tests for emptiness. Nine whole digits at most keep the milliseconds far
  // inside 64 bits.
  const bool valid = !text.empty() && !(whole.empty() && fraction.empty()) && digits(whole) && digits(fraction) &&
                     whole.size() <= 9 && (point == std::string_view::npos || !fraction.empty());
  if (!valid) {
    throw std::runtime_error(std::string(name) + " must be a number of seconds such as 10 or 0.5, got \"" +
                             std::string(text) + "\"");
  }
  std::int64_t milliseconds = 0;
  for (const char c : whole) milliseconds = milliseconds * 10 + (c - '0');
  milliseconds *= 1000;
  std::int64_t scale = 100;
  // Digits after the third are cut off, not rounded: "2.0567" gives 2000 + 0 + 50 + 6 = 2056 ms,
  // and "0.0009" gives 0.
  for (const char c : fraction.substr(0, 3)) {
    milliseconds += (c - '0') * scale;
    scale /= 10;
  }
  return std::chrono::milliseconds(milliseconds);
}

std::chrono::milliseconds seconds_from_environment(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  return parse_seconds(name, text);
}

void check_start_range(const Params& params) {
  const std::uint64_t offsets = params.range_start();
  // The bound itself is still accepted.
  if (offsets <= largest_simulated_time) return;
  std::ostringstream message;
  message << "cascade_random_start_time_range " << params.cascade_random_start_time_range
          << " gives start offsets of up to " << offsets << " s, beyond 2^53 - 1 (" << largest_simulated_time
          << ") s, the largest simulated time the collector holds";
  throw std::runtime_error(message.str());
}

void check_time_acceleration_factor(double factor) {
  // The finiteness test refuses NaN and infinity, the comparison zero and negative factors.
  if (std::isfinite(factor) && factor > 0.0) return;
  std::ostringstream message;
  message << "time_acceleration_factor must be a positive finite number, got " << factor;
  throw std::runtime_error(message.str());
}

}  // namespace virelle
