#include "generator/replay_setup.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace virelle {

std::uint32_t parse_generator_seed(std::string_view text) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t value = 0;
  bool valid = !text.empty();
  for (const char c : text) {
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

void check_time_acceleration_factor(double factor) {
  if (std::isfinite(factor) && factor > 0.0) return;
  std::ostringstream message;
  message << "time_acceleration_factor must be a positive finite number, got " << factor;
  throw std::runtime_error(message.str());
}

}  // namespace virelle
