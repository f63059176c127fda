#pragma once
// Checks and choices that the generator's main makes before any replay worker starts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "generator/params.hpp"

namespace virelle {

// Name of the environment variable that fixes the generator's seed, so that a run can be repeated.
inline constexpr const char* generator_seed_variable = "GENERATOR_SEED";

// Reads a seed written as a decimal number from 0 to 4294967295 (digits only: no sign, no blanks).
// Throws std::runtime_error naming GENERATOR_SEED and the text otherwise.
std::uint32_t parse_generator_seed(std::string_view text);

// The seed given by GENERATOR_SEED, or nothing when the variable is not set. A set but malformed value throws
// (see parse_generator_seed).
std::optional<std::uint32_t> generator_seed_from_environment();

// Environment variables that tune the generator's reports and stops, in seconds (a non-negative decimal number):
// the interval between progress lines (0: none; default 10) and how long a stopped replay waits for the broker to
// take the messages already produced (default 30).
inline constexpr const char* progress_interval_variable = "GENERATOR_PROGRESS_SECONDS";
inline constexpr const char* stop_delivery_variable = "GENERATOR_STOP_TIMEOUT_SECONDS";

// Reads a non-negative number of seconds written in decimal ("10", "0.5"), to the millisecond, from the value
// `text` of the environment variable `name`. Throws std::runtime_error naming the variable and the text otherwise.
std::chrono::milliseconds parse_seconds(std::string_view name, std::string_view text);

// The seconds given by the environment variable `name`, or `fallback` when it is not set. A set but malformed value
// throws (see parse_seconds).
std::chrono::milliseconds seconds_from_environment(const char* name, std::chrono::milliseconds fallback);

// The acceleration factor divides every wait: it must be a positive finite number. Throws std::runtime_error
// naming the parameter and the value otherwise.
void check_time_acceleration_factor(double factor);

// Every cascade starts up to range_start() seconds after the time it is admitted at: a range beyond
// largest_simulated_time would send times that the collector cannot hold. Throws std::runtime_error naming
// cascade_random_start_time_range, its value and the offsets it gives.
void check_start_range(const Params& params);

}  // namespace virelle
