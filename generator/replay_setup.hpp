#pragma once
// Checks and choices that the generator's main makes before any replay worker starts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace virelle {

// Name of the environment variable that fixes the generator's seed, so that a run can be repeated.
inline constexpr const char* generator_seed_variable = "GENERATOR_SEED";

// Reads a seed written as a decimal number from 0 to 4294967295 (digits only: no sign, no blanks).
// Throws std::runtime_error naming GENERATOR_SEED and the text otherwise.
std::uint32_t parse_generator_seed(std::string_view text);

// The seed given by GENERATOR_SEED, or nothing when the variable is not set. A set but malformed value throws
// (see parse_generator_seed).
std::optional<std::uint32_t> generator_seed_from_environment();

// The acceleration factor divides every wait: it must be a positive finite number. Throws std::runtime_error
// naming the parameter and the value otherwise.
void check_time_acceleration_factor(double factor);

}  // namespace virelle
