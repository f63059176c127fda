// Seed and parameter checks made before the replay starts.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "generator/replay_setup.hpp"
#include "in_memory_replay.hpp"

namespace virelle {
namespace {

// Checks the validation of a replay's settings: the random seed, the acceleration factor, the
// range of random start offsets and durations in seconds. Parsers take text and return a value,
// while checks return nothing; both refuse by throwing std::runtime_error, whose exact message is
// compared because it must name the setting and show the refused value. The environment readers
// add one case to the parsers, an unset variable, which gives no seed or the caller's default.
// Those tests change process-wide variables and unset them again at the end.
TEST(GeneratorSeed, AcceptsDecimal32BitValues) {
  EXPECT_EQ(parse_generator_seed("0"), 0u);
  EXPECT_EQ(parse_generator_seed("42"), 42u);
  EXPECT_EQ(parse_generator_seed("0042"), 42u);
  EXPECT_EQ(parse_generator_seed("4294967295"), 4294967295u);
  // The limit is on the value, not on the number of digits: leading zeros may make the text longer
  // than any 32-bit number.
  EXPECT_EQ(parse_generator_seed("000000000004294967295"), 4294967295u);
}

TEST(GeneratorSeed, RejectsAnythingElseNamingTheVariableAndTheText) {
  // 4294967296 is 2^32, the first value too large. The last text is ten times 2^64, which would
  // wrap to 0 in a 64-bit accumulator and pass as a valid seed.
  for (const char* text : {"", "-1", "+1", " 1", "1 ", "12a", "0x10", "1.5", "4294967296", "99999999999",
                           "184467440737095516160"}) {
    try {
      parse_generator_seed(text);
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("GENERATOR_SEED must be a decimal number from 0 to 4294967295, got \"") + text + "\"");
    }
  }
}

TEST(GeneratorSeed, ComesFromTheEnvironmentWhenSet) {
  ::unsetenv("GENERATOR_SEED");
  // Absence needs its own result because 0 is a valid seed.
  EXPECT_EQ(generator_seed_from_environment(), std::nullopt);
  ::setenv("GENERATOR_SEED", "123", 1);
  EXPECT_EQ(generator_seed_from_environment(), 123u);
  ::setenv("GENERATOR_SEED", "abc", 1);
  // A malformed value is an error, not treated as if the variable were unset.
  EXPECT_THROW(generator_seed_from_environment(), std::runtime_error);
  ::unsetenv("GENERATOR_SEED");
}

TEST(TimeAccelerationFactor, OnlyPositiveFiniteFactorsPass) {
  EXPECT_NO_THROW(check_time_acceleration_factor(500.0));
  EXPECT_NO_THROW(check_time_acceleration_factor(1e-3));
  EXPECT_NO_THROW(check_time_acceleration_factor(1e300));
  struct Case {
    double factor;
    const char* shown;
  };
  // NaN needs its own case: it compares false with everything, so a test for factors at or below
  // zero would let it through.
  const Case refused[] = {{0.0, "0"},
                          {-2.5, "-2.5"},
                          {std::numeric_limits<double>::infinity(), "inf"},
                          {std::nan(""), "nan"}};
  for (const auto& c : refused) {
    try {
      check_time_acceleration_factor(c.factor);
      ADD_FAILURE() << "accepted " << c.shown;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("time_acceleration_factor must be a positive finite number, got ") + c.shown);
    }
  }
}

TEST(StartRange, OffsetsBeyondTheTimesTheCollectorHoldsAreRefused) {
  // Minutes become seconds: 150000000000000 gives 9.0e15 s, just under 2^53 - 1. Zero and negative
  // ranges pass this check too.
  for (const char* minutes : {"10", "0", "-5", "150000000000000"}) {
    const auto params = replay_test::make_params(std::string("cascade_random_start_time_range ") + minutes + "\n");
    EXPECT_NO_THROW(check_start_range(*params)) << minutes << " minutes";
  }
  struct Case {
    const char* minutes;
    std::string message;
  };
  // 160000000000000 minutes is 9.6e15 s, just over the limit. 1e300 minutes fits no 64-bit count,
  // so the offset is held at 2^64 - 1 rather than wrapping to a small one that would pass.
  const Case refused[] = {
      {"160000000000000", "cascade_random_start_time_range 1.6e+14 gives start offsets of up to 9600000000000000 s"},
      {"1e300", "cascade_random_start_time_range 1e+300 gives start offsets of up to 18446744073709551615 s"},
  };
  for (const auto& c : refused) {
    const auto params = replay_test::make_params(std::string("cascade_random_start_time_range ") + c.minutes + "\n");
    try {
      check_start_range(*params);
      ADD_FAILURE() << "accepted " << c.minutes << " minutes";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                c.message + ", beyond 2^53 - 1 (9007199254740991) s, the largest simulated time the collector holds");
    }
  }
}

TEST(SecondsSetting, ReadsDecimalSecondsToTheMillisecond) {
  using std::chrono::milliseconds;
  EXPECT_EQ(parse_seconds("V", "0"), milliseconds(0));
  EXPECT_EQ(parse_seconds("V", "10"), milliseconds(10000));
  EXPECT_EQ(parse_seconds("V", "0.5"), milliseconds(500));
  EXPECT_EQ(parse_seconds("V", ".25"), milliseconds(250));
  // Digits past the millisecond are cut off, not rounded: 1.23456 s gives 1234 ms, where rounding
  // would give 1235.
  EXPECT_EQ(parse_seconds("V", "1.23456"), milliseconds(1234));
  EXPECT_EQ(parse_seconds("V", "007"), milliseconds(7000));
  // A point needs a digit after it though not before it, so "1." is refused while ".25" passes.
  // The ten-digit number is refused despite being well formed.
  for (const char* text : {"", ".", "1.", "-1", "+1", " 1", "1 s", "1e3", "ten", "1.2.3", "1234567890"}) {
    try {
      parse_seconds("GENERATOR_PROGRESS_SECONDS", text);
      ADD_FAILURE() << "accepted \"" << text << "\"";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("GENERATOR_PROGRESS_SECONDS must be a number of seconds such as 10 or 0.5, got \"") + text +
                    "\"");
    }
  }
}

TEST(SecondsSetting, ComesFromTheEnvironmentWhenSet) {
  ::unsetenv("VIRELLE_TEST_SECONDS");
  // The default comes back only when the variable is unset; text that does not parse throws below
  // instead of falling back to it.
  EXPECT_EQ(seconds_from_environment("VIRELLE_TEST_SECONDS", std::chrono::seconds(30)), std::chrono::seconds(30));
  ::setenv("VIRELLE_TEST_SECONDS", "2.5", 1);
  EXPECT_EQ(seconds_from_environment("VIRELLE_TEST_SECONDS", std::chrono::seconds(30)),
            std::chrono::milliseconds(2500));
  ::setenv("VIRELLE_TEST_SECONDS", "soon", 1);
  EXPECT_THROW(seconds_from_environment("VIRELLE_TEST_SECONDS", std::chrono::seconds(30)), std::runtime_error);
  ::unsetenv("VIRELLE_TEST_SECONDS");
}

}  // namespace
}  // namespace virelle
