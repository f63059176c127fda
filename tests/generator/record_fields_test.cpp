#include "generator/record_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace virelle {
namespace {

namespace fields = record_fields;

std::string rest_of(std::istream& in) {
  in.clear();
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
  for (const char* text : number_texts) {
    SCOPED_TRACE(std::string("input \"") + text + "\"");
    std::istringstream reference_in(text);
    double reference = 0.0;
    const bool reference_ok = static_cast<bool>(reference_in >> reference);
    const bool reference_eof = reference_in.eof();

    std::istringstream in(text);
    if (reference_ok) {
      double value = 0.0;
      ASSERT_NO_THROW(value = fields::read_double(in, "x"));
      EXPECT_EQ(value, reference);
      EXPECT_EQ(in.eof(), reference_eof);
      EXPECT_FALSE(in.fail());
      EXPECT_EQ(rest_of(in), rest_of(reference_in));
    } else {
      EXPECT_THROW(fields::read_double(in, "x"), std::runtime_error);
    }
  }
}

const char* const unsigned_texts[] = {"0",   "+7",   "18446744073709551615", "007x", "  \n 12,3", "1.5", "1e3",
                                      "x",   "+",    "18446744073709551616", "",     "99999999999999999999999"};

TEST(RecordFieldsTest, ReadUnsignedMatchesFormattedExtraction) {
  for (const char* text : unsigned_texts) {
    SCOPED_TRACE(std::string("input \"") + text + "\"");
    std::istringstream reference_in(text);
    std::uint64_t reference = 0;
    const bool reference_ok = static_cast<bool>(reference_in >> reference);
    const bool reference_eof = reference_in.eof();

    std::istringstream in(text);
    if (reference_ok) {
      std::uint64_t value = 0;
      ASSERT_NO_THROW(value = fields::read_unsigned(in, "x"));
      EXPECT_EQ(value, reference);
      EXPECT_EQ(in.eof(), reference_eof);
      EXPECT_EQ(rest_of(in), rest_of(reference_in));
    } else {
      EXPECT_THROW(fields::read_unsigned(in, "x"), std::runtime_error);
    }
  }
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
