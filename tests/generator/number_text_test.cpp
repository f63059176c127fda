// Floating-point values as the generator writes them: texts that read back as the values written.

#include "generator/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

namespace virelle {
namespace {

// What the generator wrote before: a fresh stream's default form.
std::string stream_text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

bool reads_back(const std::string& text, double value) {
  double back = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
  return error == std::errc{} && end == text.data() + text.size() &&
         std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(value);
}

TEST(NumberText, TextsForValuesOfEveryKind) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      // Six digits are enough: the text is the stream's, as before.
      {1.5, "1.5"},
      {100, "100"},
      {0.1, "0.1"},
      {1e6, "1e+06"},
      {1e-5, "1e-05"},
      {123456, "123456"},
      {999999, "999999"},
      {-999999, "-999999"},
      {-7, "-7"},
      {-3.25, "-3.25"},
      {0, "0"},
      {-0.0, "-0"},
      {1e300, "1e+300"},
      {2.5e-300, "2.5e-300"},
      // Six digits would round: all the digits the value needs, in the shorter of the plain and exponent forms.
      {123456789, "123456789"},
      {1234567, "1234567"},
      {1000001, "1000001"},
      {999999.5, "999999.5"},
      {0.1234567, "0.1234567"},
      {1.0 / 3.0, "0.3333333333333333"},
      {9007199254740992.0, "9007199254740992"},
      {1.2345678e21, "1.2345678e+21"},
      {1.234567e-7, "1.234567e-07"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-2147483649.0, "-2147483649"},
      // Not finite: as the stream writes them.
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(double_text(c.value), c.text) << "stream form " << stream_text(c.value);
    if (std::isfinite(c.value)) {
      EXPECT_TRUE(reads_back(c.text, c.value)) << c.text;
    }
  }
}

// Over values of every magnitude: the stream's text where it reads back as the value, byte for byte; otherwise a
// text that does, and that no other text of fewer characters does (std::to_chars's shortest form).
TEST(NumberText, KeepsEveryStreamTextThatReadsBackAndOtherwiseTheShortestThatDoes) {
  std::mt19937_64 engine(20240611);
  std::uniform_int_distribution<int> digits(1, 17);
  std::uniform_int_distribution<int> exponent(-320, 308);
  std::uniform_int_distribution<std::uint64_t> bits;
  int kept = 0;
  int longer = 0;
  for (int i = 0; i < 200000; ++i) {
    double value = 0;
    if (i % 2 == 0) {
      // A decimal of a few digits at some scale: many of these read back from six digits.
      const std::uint64_t mantissa = bits(engine) % static_cast<std::uint64_t>(std::pow(10.0, digits(engine)));
      value = static_cast<double>(mantissa) * std::pow(10.0, exponent(engine) / 20);
    } else {
      value = std::bit_cast<double>(bits(engine));
      if (!std::isfinite(value)) continue;
    }
    const std::string old_text = stream_text(value);
    const std::string text = double_text(value);
    if (reads_back(old_text, value)) {
      ASSERT_EQ(text, old_text) << "value " << std::bit_cast<std::uint64_t>(value);
      ++kept;
    } else {
      ASSERT_TRUE(reads_back(text, value)) << text;
      char shortest[64];
      const auto end = std::to_chars(shortest, shortest + sizeof shortest, value).ptr;
      ASSERT_EQ(text, std::string(shortest, end));
      ++longer;
    }
  }
  // Both kinds were met.
  EXPECT_GT(kept, 1000);
  EXPECT_GT(longer, 1000);
}

TEST(NumberText, AppendsAfterWhatIsThere) {
  std::string out = "m=";
  append_double(out, 123456789);
  append_double(out, 0.5);
  EXPECT_EQ(out, "m=1234567890.5");
}

}  // namespace
}  // namespace virelle
