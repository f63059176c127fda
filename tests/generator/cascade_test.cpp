/*
 * Turns cascade text into ranges over a fake tweet iterator and compares offsets, iterators and
 * error messages with exact expectations. The text is one header line, then pairs of 1-based
 * inclusive positions, which become zero-based half-open ranges. Most tests send the text through
 * the parser and a record walk; the others assign offsets and a base to a cascade directly, or
 * extract it from a stream, to show that the two halves may arrive in either order. The begin and
 * end iterators become usable once both are present.
 */
#include "generator/cascade.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "generator/tweet.hpp"
#include "tests/generator/parser_walk.hpp"

namespace virelle {
namespace {

using testing::walk_records;

// The smallest tweet iterator a cascade accepts: a collection and a position, 32-bit offsets like the cache's.
struct FakeTweetIterator {
  using difference_type = std::int32_t;
  const std::vector<Tweet>* tweets = nullptr;
  std::int32_t position = 0;

  // Attachment depends on the pointer alone, so position 0 of a real collection still counts as
  // attached.
  bool attached() const noexcept { return tweets != nullptr; }
  // There is no bounds check, so a range may name positions far beyond the ten tweets of the
  // fixture, as the highest-position test does.
  FakeTweetIterator operator+(std::int32_t n) const { return {tweets, position + n}; }
};

using FakeCascade = Cascade<FakeTweetIterator>;
static_assert(std::is_trivially_copyable_v<FakeCascade>, "cache pages copy cascades as plain values");
static_assert(std::is_same_v<CascadeParser<FakeTweetIterator>::record_type, FakeCascade>);

class CascadeTest : public ::testing::Test {
 protected:
  std::vector<Tweet> tweets = std::vector<Tweet>(10);
  // Points at the member above, so cascades read from it must not outlive the fixture.
  FakeTweetIterator base{&tweets, 0};

  std::vector<FakeCascade> read_all(const std::string& text) {
    std::istringstream in(text);
    return walk_records(cascade_parser(base), in).records;
  }

  // The whole message must match. An exception of another type is not caught here and fails the
  // test by escaping.
  void expect_error(const std::string& text, const std::string& message) {
    std::istringstream in(text);
    try {
      walk_records(cascade_parser(base), in);
      ADD_FAILURE() << "no exception for:\n" << text << "\nexpected: " << message;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), message) << "for:\n" << text;
    }
  }
};

// Takes the zero-based first offset and the exclusive end. Comparing collection addresses, not
// contents, tells which base the cascade was given.
void expect_range(const FakeCascade& c, const std::vector<Tweet>& tweets, std::uint64_t begin, std::uint64_t end) {
  EXPECT_EQ(c.tweets_begin.tweets, &tweets);
  EXPECT_EQ(c.tweets_begin.position, 0);
  EXPECT_EQ(c.begin_offset, begin);
  EXPECT_EQ(c.end_offset, end);
  EXPECT_EQ(c.begin.tweets, &tweets);
  EXPECT_EQ(c.begin.position, static_cast<std::int32_t>(begin));
  EXPECT_EQ(c.end.tweets, &tweets);
  EXPECT_EQ(c.end.position, static_cast<std::int32_t>(end));
}

TEST_F(CascadeTest, LineNamesOneBasedInclusivePositions) {
  const auto cascades = read_all("any header, at all\n1,3\n5,5\n");
  ASSERT_EQ(cascades.size(), 2u);
  // For "1,3", begin is 1 - 1 = 0, while the inclusive last position 3 is already the exclusive
  // end, giving [0, 3).
  expect_range(cascades[0], tweets, 0, 3);
  expect_range(cascades[1], tweets, 4, 5);
}

TEST_F(CascadeTest, AnySeparatorBlankLinesAndNoFinalLineEnd) {
  // The first line end closes an empty header, so "2;4" is the first record.
  const auto cascades = read_all("\n  2;4 \n\n\t 7 , 9\n\n 1x1");
  ASSERT_EQ(cascades.size(), 3u);
  expect_range(cascades[0], tweets, 1, 4);
  expect_range(cascades[1], tweets, 6, 9);
  expect_range(cascades[2], tweets, 0, 1);
}

TEST_F(CascadeTest, OffsetsWithoutBaseWaitForTheBase) {
  FakeCascade cascade;
  EXPECT_FALSE(cascade.has_base());
  cascade = std::pair<std::uint64_t, std::uint64_t>(2, 4);
  EXPECT_EQ(cascade.begin_offset, 2u);
  EXPECT_EQ(cascade.end_offset, 4u);
  EXPECT_FALSE(cascade.begin.attached());
  EXPECT_FALSE(cascade.end.attached());
  cascade = base;
  EXPECT_TRUE(cascade.has_base());
  expect_range(cascade, tweets, 2, 4);
}

TEST_F(CascadeTest, BaseOnRecordZeroCountsAsABase) {
  FakeCascade cascade;
  cascade = FakeTweetIterator{&tweets, 0};
  EXPECT_TRUE(cascade.has_base());
  // With a base, new offsets recompute begin and end at once.
  cascade = std::pair<std::uint64_t, std::uint64_t>(3, 6);
  expect_range(cascade, tweets, 3, 6);
}

TEST_F(CascadeTest, ReadGivesTheParsersBaseWhateverTheRecordHeld) {
  // A second collection makes a stale base visible: had the read kept it, the address checks would
  // fail even with correct offsets.
  const std::vector<Tweet> other(5);
  FakeCascade cascade;
  cascade = FakeTweetIterator{&other, 0};
  cascade = std::pair<std::uint64_t, std::uint64_t>(0, 1);
  std::istringstream in("2,3");
  cascade_parser(base).read(in, cascade);
  expect_range(cascade, tweets, 1, 3);
}

TEST_F(CascadeTest, ExtractionSetsOffsetsAndKeepsTheBase) {
  FakeCascade cascade;
  // Extraction has no base to supply, unlike the parser's read, so the first pair leaves the
  // cascade detached; the second, read after the base is set, must move begin and end at once.
  std::istringstream in(" 4 ,8\n2,2");
  in >> cascade;
  EXPECT_EQ(cascade.begin_offset, 3u);
  EXPECT_EQ(cascade.end_offset, 8u);
  EXPECT_FALSE(cascade.has_base());
  cascade = base;
  in >> cascade;
  expect_range(cascade, tweets, 1, 2);
}

TEST_F(CascadeTest, HighestAddressablePositionIsAccepted) {
  // 2147483647 is the largest 32-bit signed value. It still fits as the exclusive end, with begin
  // one below it.
  const auto cascades = read_all("h\n2147483647,2147483647\n");
  ASSERT_EQ(cascades.size(), 1u);
  EXPECT_EQ(cascades[0].begin_offset, 2147483646u);
  EXPECT_EQ(cascades[0].end.position, 2147483647);
}

TEST_F(CascadeTest, InvalidRangesAreRejectedWithTheLinesNumbers) {
  const std::string rule = ": expected 1-based tweet positions first <= last, from 1 to 2147483647";
  // The valid first record does not shield the second: the walk must reach "0,5" and fail there.
  expect_error("h\n1,2\n0,5\n", "Invalid cascade 0,5" + rule);
  expect_error("h\n0,0\n", "Invalid cascade 0,0" + rule);
  expect_error("h\n5,4\n", "Invalid cascade 5,4" + rule);
  expect_error("h\n1,2147483648\n", "Invalid cascade 1,2147483648" + rule);
  // The message joins the numbers with a comma whatever separator the line used.
  expect_error("h\n2147483648;2147483649\n", "Invalid cascade 2147483648,2147483649" + rule);
}

TEST_F(CascadeTest, MalformedNumbersAreErrorsNotLoops) {
  expect_error("h\na,3\n", "Expected an unsigned integer for the cascade's first tweet position but got \"a\"");
  expect_error("h\n1,b\n", "Expected an unsigned integer for the cascade's last tweet position but got \"b\"");
  // Standard unsigned extraction would accept "-1" and wrap it to a huge value, so the sign itself
  // has to be refused.
  expect_error("h\n-1,3\n", "Expected an unsigned integer for the cascade's first tweet position but got \"-\"");
  // "1,3" is a complete record, so the leftover comma is reported as the start of the next one.
  expect_error("h\n1,3,5\n",
               "Expected an unsigned integer for the cascade's first tweet position but got \",\"");
  expect_error("h\n1",
               "Expected a separator after the cascade's first tweet position but got end of file");
  expect_error("h\n1,\n",
               "Expected an unsigned integer for the cascade's last tweet position but got end of file");
  // A header with no record after it is an error here, not an empty list.
  expect_error("h\n", "Expected an unsigned integer for the cascade's first tweet position but got end of file");
  // Twenty nines exceed the 64-bit maximum, 18446744073709551615; the quoted text includes the
  // character that ended the number.
  expect_error("h\n99999999999999999999,1\n",
               "Expected an unsigned integer for the cascade's first tweet position but got "
               "\"99999999999999999999,\" (out of range)");
}

TEST_F(CascadeTest, HeaderIsSkippedWholeEvenWhenEmpty) {
  const auto cascades = read_all("\n3,4\n");
  ASSERT_EQ(cascades.size(), 1u);
  expect_range(cascades[0], tweets, 2, 4);
}

}  // namespace
}  // namespace virelle
