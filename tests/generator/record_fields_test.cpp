#include "generator/record_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/generator/chunked_buffer.hpp"

namespace virelle {
namespace {

using testing::ChunkedBuffer;

namespace fields = record_fields;

std::string rest_of(std::istream& in) {
  in.clear();
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every input is tried whole, with a blank after it, with a comma after it, and in chunks of 1 and 3 characters:
// fields read in place and fields read across buffer refills must behave alike.
template <typename T, typename Read>
void expect_same_as_formatted_extraction(const std::string& base_text, Read read) {
  for (const std::string& text : {base_text, base_text + " ", base_text + ",9"}) {
    std::istringstream reference_in(text);
    T reference{};
    const bool reference_ok = static_cast<bool>(reference_in >> reference);
    const bool reference_eof = reference_in.eof();
    const std::string reference_rest = rest_of(reference_in);
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE("input \"" + text + "\", chunk " + std::to_string(chunk));
      std::istringstream whole(text);
      ChunkedBuffer chunked(text, chunk);
      std::istream chunked_in(&chunked);
      std::istream& in = chunk == 0 ? static_cast<std::istream&>(whole) : chunked_in;
      if (reference_ok) {
        T value{};
        ASSERT_NO_THROW(value = read(in));
        EXPECT_EQ(value, reference);
        EXPECT_EQ(in.eof(), reference_eof);
        EXPECT_FALSE(in.fail());
        EXPECT_EQ(rest_of(in), reference_rest);
      } else {
        EXPECT_THROW(read(in), std::runtime_error);
      }
    }
  }
}

double read_any_double(std::istream& in) { return fields::read_double(in, "x"); }
std::uint64_t read_any_unsigned(std::istream& in) { return fields::read_unsigned(in, "x"); }

// The fast readers must accept exactly what formatted extraction accepts, give the same value and leave the same
// characters in the stream. Formatted extraction is the reference.
const char* const number_texts[] = {
    "12",          "+12",       "-0.5",       ".5",        "5.",      "1e3",        "1E+3",       "1.5e-3",
    "007",         "1e5e3",     "1.2.3",      "12abc",     " \n\t42", "0x1A",       "1e-400",     "-1e-400",
    "12,340",      "3;4",       "1e+",        "1e",        "-",       "+",          ".",          "-.e1",
    "e5",          "abc",       "",           "   ",       "1e400",   "-1e400",     "2.5\n",      "0.1e-2x",
    "1.7976931348623157e308",   "123456789012345678901234567890.123456789e-10",
    "000000000000000000000000000000000000000000000000000000000000000000000000000001.5",
    "1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
};

TEST(RecordFieldsTest, ReadDoubleMatchesFormattedExtraction) {
  for (const char* text : number_texts) expect_same_as_formatted_extraction<double>(text, read_any_double);
}

// Plain decimals are converted by a shortcut of their own; it must round exactly as the standard conversion.
TEST(RecordFieldsTest, PlainDecimalsConvertExactlyAsTheStandardConversion) {
  std::mt19937_64 engine(20240601);
  std::uniform_int_distribution<int> length(1, 17);
  std::uniform_int_distribution<int> digit('0', '9');
  for (int i = 0; i < 20000; ++i) {
    std::string text = i % 2 == 0 ? "" : "-";
    const int digits = length(engine);
    const int point = std::uniform_int_distribution<int>(0, digits)(engine);
    for (int d = 0; d < digits; ++d) {
      if (d == point) text.push_back('.');
      text.push_back(static_cast<char>(digit(engine)));
    }
    text.push_back(',');
    std::istringstream reference_in(text);
    double reference = 0.0;
    ASSERT_TRUE(reference_in >> reference) << text;
    std::istringstream in(text);
    ASSERT_EQ(fields::read_double(in, "x"), reference) << text;
    ASSERT_EQ(in.peek(), ',') << text;
  }
}

// Short integers followed by at least eight more characters are read eight characters at a time; whatever
// follows the digits (a decimal point, an exponent, a separator, bytes that are no ASCII) must end them exactly
// where formatted extraction ends them.
TEST(RecordFieldsTest, ShortIntegersWithLongTailsMatchFormattedExtraction) {
  const std::string tails[] = {",1,some message\n", ".25,x,message\n", "e3,1,message...\n", "E-2,1,message..\n",
                               " ,1,message....\n", "\n1,2,message...\n", "x1234567890\n", "\xfa\xff\xfe,1,message\n",
                               "0123456789012345", ":;<=>?/12345678\n"};
  std::mt19937_64 engine(7);
  for (int digits = 1; digits <= 9; ++digits) {
    for (const auto& tail : tails) {
      for (const char* sign : {"", "-", "+"}) {
        std::string number = sign;
        for (int d = 0; d < digits; ++d) number.push_back(static_cast<char>('0' + engine() % 10));
        const std::string text = number + tail;
        SCOPED_TRACE(text);
        std::istringstream reference_in(text);
        double reference = 0.0;
        ASSERT_TRUE(reference_in >> reference);
        std::istringstream in(text);
        EXPECT_EQ(fields::read_double(in, "x"), reference);
        EXPECT_EQ(rest_of(in), rest_of(reference_in));
      }
    }
  }
}

const char* const unsigned_texts[] = {"0",   "+7",   "18446744073709551615", "007x", "  \n 12,3", "1.5", "1e3",
                                      "x",   "+",    "18446744073709551616", "",     "99999999999999999999999"};

TEST(RecordFieldsTest, ReadUnsignedMatchesFormattedExtraction) {
  for (const char* text : unsigned_texts) expect_same_as_formatted_extraction<std::uint64_t>(text, read_any_unsigned);
}

// Formatted extraction wraps a negative number around; a position can never be negative, so it is refused.
TEST(RecordFieldsTest, ReadUnsignedRefusesAMinusSign) {
  std::istringstream in("-1");
  EXPECT_THROW(fields::read_unsigned(in, "x"), std::runtime_error);
}

void expect_error(const std::string& text, std::string (*read)(std::istream&), const std::string& message) {
  std::istringstream in(text);
  try {
    read(in);
    ADD_FAILURE() << "no exception for \"" << text << "\", expected: " << message;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), message) << "input \"" << text << "\"";
  }
}

std::string read_time(std::istream& in) { return std::to_string(fields::read_double(in, "the time")); }
std::string read_count(std::istream& in) { return std::to_string(fields::read_unsigned(in, "the count")); }

TEST(RecordFieldsTest, ErrorsNameTheFieldAndWhatWasFound) {
  expect_error("abc", read_time, "Expected a number for the time but got \"a\"");
  expect_error("  1e,2", read_time, "Expected a number for the time but got \"1e,\"");
  expect_error("-\n5", read_time, "Expected a number for the time but got \"-\"");
  expect_error("1e", read_time, "Expected a number for the time but got \"1e\"");
  expect_error(" \n ", read_time, "Expected a number for the time but got end of file");
  expect_error("1e999,", read_time, "Expected a number for the time but got \"1e999,\" (out of range)");
  expect_error("-1,", read_count, "Expected an unsigned integer for the count but got \"-\"");
  expect_error("x", read_count, "Expected an unsigned integer for the count but got \"x\"");
  expect_error("", read_count, "Expected an unsigned integer for the count but got end of file");
  expect_error("18446744073709551616 ", read_count,
               "Expected an unsigned integer for the count but got \"18446744073709551616\" (out of range)");
}

TEST(RecordFieldsTest, ReadCharSkipsBlanksAndReportsEndOfFile) {
  std::istringstream in(" \n ;x");
  EXPECT_EQ(fields::read_char(in, "a separator"), ';');
  EXPECT_EQ(fields::read_char(in, "a separator"), 'x');
  try {
    fields::read_char(in, "a separator");
    ADD_FAILURE() << "no exception at end of file";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Expected a separator but got end of file");
  }
}

TEST(RecordFieldsTest, SkipWhitespaceStopsOnTheNextCharacterOrAtTheEnd) {
  std::istringstream in(" \t\r\n\n x \n\n");
  EXPECT_TRUE(fields::skip_whitespace(in));
  EXPECT_EQ(in.peek(), 'x');
  in.get();
  EXPECT_FALSE(fields::skip_whitespace(in));
  EXPECT_TRUE(in.eof());
  // The stream has not failed, so it can still be repositioned.
  EXPECT_FALSE(in.fail());
  in.seekg(0);
  EXPECT_TRUE(in.good());
  // Already at the end: still false, still not failed.
  std::istringstream empty("");
  empty.peek();
  EXPECT_FALSE(fields::skip_whitespace(empty));
  EXPECT_FALSE(fields::skip_whitespace(empty));
  EXPECT_FALSE(empty.fail());
}

}  // namespace
}  // namespace virelle
