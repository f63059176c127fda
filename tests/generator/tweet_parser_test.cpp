/*
 * Checks how tweet files are turned into records: the header's choice of layout, the separators,
 * messages, rounding of times to seconds, record positions and exact error messages. Most tests
 * pass a text through walk_records, which calls readBegin, then read and readSeparator in turn; a
 * few make those calls themselves to look at the stream or the reused record between steps. Two
 * larger tests read the same text from a whole buffer and from a buffer that hands out small
 * chunks, and compare the outcomes. The last tests cover Tweet alone.
 */
#include "generator/tweet_parser.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/generator/chunked_buffer.hpp"
#include "tests/generator/parser_walk.hpp"
#include "tests/support/temp_dir.hpp"

namespace virelle {
namespace {

using test_support::TempDir;
using testing::walk_records;

// Each helper builds its parser from `params` at the moment it is called, so a test can change
// seconds_per_time_unit between two readings.
class TweetParserTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay declared after `dir`: members are initialised in order of declaration, and this one
  // writes its parameter file through `dir`.
  Params params{dir.write("params", "")};

  // What a whole reading of a file gives: its records and where they start, or the error that ended it.
  struct Outcome {
    std::vector<Tweet> tweets;
    std::vector<std::streamoff> positions;
    // Empty when the reading succeeded. After an error the two vectors above stay empty, because
    // the walk that held the earlier records is lost with the exception.
    std::string error;
  };

  // Turns a std::runtime_error into part of the outcome, so that two failing readings can be
  // compared too. The std::logic_error of a walk over its limit is not caught and fails the test.
  Outcome read_with(std::istream& in) {
    Outcome outcome;
    try {
      auto walk = walk_records(tweet_parser(params), in);
      outcome.tweets = std::move(walk.records);
      outcome.positions = std::move(walk.positions);
    } catch (const std::runtime_error& error) {
      outcome.error = error.what();
    }
    return outcome;
  }

  // Same records (every field, the doubles bit for bit), same positions, same error.
  static void expect_same(const Outcome& got, const Outcome& expected) {
    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(got.positions, expected.positions);
    // Fatal, unlike the checks before it, because the loop indexes both vectors by the size of the
    // first.
    ASSERT_EQ(got.tweets.size(), expected.tweets.size());
    for (std::size_t i = 0; i < got.tweets.size(); ++i) {
      EXPECT_EQ(got.tweets[i].t, expected.tweets[i].t) << i;
      // Comparing the bits tells -0.0 from 0.0, which == would take as equal.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.tweets[i].time), std::bit_cast<std::uint64_t>(expected.tweets[i].time)) << i;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got.tweets[i].m), std::bit_cast<std::uint64_t>(expected.tweets[i].m)) << i;
      EXPECT_EQ(got.tweets[i].msg, expected.tweets[i].msg) << i;
    }
  }

  // For texts that must read without error: an exception is not caught here and fails the calling
  // test.
  std::vector<Tweet> read_all(const std::string& text) {
    std::istringstream in(text);
    return walk_records(tweet_parser(params), in).records;
  }

  // Passes when the walk throws a std::runtime_error with exactly this message. The error may come
  // from any record, so good records can stand before the bad one.
  void expect_error(const std::string& text, const std::string& message) {
    std::istringstream in(text);
    try {
      walk_records(tweet_parser(params), in);
      ADD_FAILURE() << "no exception for:\n" << text << "\nexpected: " << message;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), message) << "for:\n" << text;
    }
  }
};

TEST_F(TweetParserTest, TwoColumnRecord) {
  const auto tweets = read_all("time,magnitude\n12,340\n");
  ASSERT_EQ(tweets.size(), 1u);
  EXPECT_EQ(tweets[0].time, 12.0);
  EXPECT_EQ(tweets[0].m, 340.0);
  // This is the message a default Tweet starts with; reading two columns does not touch it.
  EXPECT_EQ(tweets[0].msg, "None");
  EXPECT_EQ(tweets[0].t, 12u);
}

// A caller that reuses a record in the two-column layout keeps whatever message it had, so the
// parser must not reset it.
TEST_F(TweetParserTest, TwoColumnReadLeavesTheCallersMessage) {
  std::istringstream in("time,magnitude\n1,2\n");
  const TweetParser parser = tweet_parser(params);
  parser.readBegin(in);
  Tweet tweet;
  tweet.msg = "kept";
  parser.read(in, tweet);
  EXPECT_EQ(tweet.msg, "kept");
  EXPECT_EQ(tweet.m, 2.0);
}

// The time is multiplied by the unit first and then rounded: 2600 * 0.001 = 2.6 gives 3, and 1e-4
// * 3600 = 0.36 gives 0. With 2.5 the result is 3, where rounding halves to even would give 2.
TEST_F(TweetParserTest, TimeIsRoundedToTheNearestSecondHalvesUp) {
  const struct {
    double seconds_per_time_unit;
    const char* time;
    std::uint64_t t;
  } cases[] = {{60.0, "0.5", 30}, {1.0, "2.5", 3},   {1.0, "2.49", 2},  {1.0, "0", 0},
               {1.0, "0.5", 1},   {0.001, "2600", 3}, {3600.0, "1e-4", 0}, {1.0, "1e15", 1000000000000000},
               // From 2^52 on every double is a whole number: it is taken as it is, not rounded to an even one.
               {1.0, "4503599627370497", 4503599627370497}, {1.0, "9007199254740991", 9007199254740991},
               {1.0, "4503599627370495.5", 4503599627370496}, {2.0, "3002399751580331", 6004799503160662}};
  for (const auto& c : cases) {
    params.seconds_per_time_unit = c.seconds_per_time_unit;
    const auto tweets = read_all(std::string("t,m\n") + c.time + ",1\n");
    ASSERT_EQ(tweets.size(), 1u);
    EXPECT_EQ(tweets[0].t, c.t) << c.time << " with seconds_per_time_unit " << c.seconds_per_time_unit;
  }
}

// After the magnitude, blanks before the comma are skipped, while everything behind that comma
// belongs to the message, further commas, quotes and leading blanks included. The fourth record
// spans two lines: "4,40" and then ",last".
TEST_F(TweetParserTest, ThreeColumnMessageIsTheRestOfTheLine) {
  const auto tweets = read_all(
      "time,magnitude,info\n"
      "1,10,x, y\n"
      "2 , 20 ,  \"quoted\", and more\n"
      "3,30,\n"
      "4,40\n"
      ",last");
  ASSERT_EQ(tweets.size(), 4u);
  EXPECT_EQ(tweets[0].msg, "x, y");
  EXPECT_EQ(tweets[1].msg, "  \"quoted\", and more");
  EXPECT_EQ(tweets[1].time, 2.0);
  EXPECT_EQ(tweets[1].m, 20.0);
  EXPECT_EQ(tweets[2].msg, "");
  // The comma may stand after line ends, as formatted extraction skips them.
  EXPECT_EQ(tweets[3].msg, "last");
}

// One Tweet takes both records, so the second message must replace the first completely, with no
// tail of the longer text left behind.
TEST_F(TweetParserTest, MessageStorageIsReusedWithoutLeftovers) {
  std::istringstream in("t,m,msg\n1,1,a rather long message that does not fit in a short string\n2,2,short\n");
  const TweetParser parser = tweet_parser(params);
  parser.readBegin(in);
  Tweet tweet;
  parser.read(in, tweet);
  ASSERT_TRUE(parser.readSeparator(in));
  parser.read(in, tweet);
  EXPECT_EQ(tweet.msg, "short");
}

// A getline that extracts nothing at the end of the file sets failbit, and seekg does nothing on a
// failed stream. An empty last message must therefore end with eofbit at most, or later records
// could not be reached by position.
TEST_F(TweetParserTest, EmptyMessageAtTheEndOfTheFileLeavesTheStreamUsable) {
  std::istringstream in("t,m,msg\n1,1,first\n2,2,");
  const TweetParser parser = tweet_parser(params);
  parser.readBegin(in);
  Tweet tweet;
  parser.read(in, tweet);
  ASSERT_TRUE(parser.readSeparator(in));
  const auto second = in.tellg();
  parser.read(in, tweet);
  EXPECT_EQ(tweet.msg, "");
  EXPECT_FALSE(parser.readSeparator(in));
  EXPECT_FALSE(in.fail());
  // A dataset repositions the same stream for its next record.
  in.seekg(second);
  // The stale text shows that the second reading really stores the empty message instead of
  // leaving the field alone.
  tweet.msg = "stale";
  parser.read(in, tweet);
  EXPECT_EQ(tweet.m, 2.0);
  EXPECT_EQ(tweet.msg, "");
}

// readBegin sets has_msg anew even on a const parser, so one parser can go from a three-column
// file to a two-column one. One comma selects two columns, two commas select three; the refused
// headers have none or three.
TEST_F(TweetParserTest, HeaderCommaCountSelectsTheLayout) {
  const TweetParser parser = tweet_parser(params);
  EXPECT_FALSE(parser.has_msg);
  std::istringstream three("a,b,c\n");
  parser.readBegin(three);
  EXPECT_TRUE(parser.has_msg);
  std::istringstream two("a,b\n");
  parser.readBegin(two);
  EXPECT_FALSE(parser.has_msg);
  for (const char* header : {"", "\n", "time magnitude\n", "a,b,c,d\n", ",,,"}) {
    std::istringstream in(header);
    try {
      parser.readBegin(in);
      ADD_FAILURE() << "header \"" << header << "\" accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Expecting 1 or 2 ',' in data file");
    }
  }
}

// The separator is one character of any kind after optional blanks: in "3 x30" it is the x. Blank
// lines, also those holding spaces, are passed over between records.
TEST_F(TweetParserTest, AnySeparatorAfterTheTimeAndBlankLinesBetweenRecords) {
  const auto tweets = read_all("t,m\n\n  1;10 \n\n\t 2 , 20\n3 x30\n\n   \n4,40");
  ASSERT_EQ(tweets.size(), 4u);
  const double expected[][2] = {{1, 10}, {2, 20}, {3, 30}, {4, 40}};
  for (std::size_t i = 0; i < tweets.size(); ++i) {
    EXPECT_EQ(tweets[i].time, expected[i][0]);
    EXPECT_EQ(tweets[i].m, expected[i][1]);
  }
}

TEST_F(TweetParserTest, RecordPositionsAreTheStartsOfTheRecords) {
  std::istringstream in("t,m\n1,10\n\n  2,20\n3,30\n");
  const auto walk = walk_records(tweet_parser(params), in);
  // The header takes offsets 0 to 3, so the first record starts at 4. The second starts at 12, on
  // its digit, after the empty line and two blanks; the third follows at 17.
  EXPECT_EQ(walk.positions, (std::vector<std::streamoff>{4, 12, 17}));
}

// The search for the comma skips line ends, so a record without a message runs into the next line
// and the error shows that line's first character, here 3.
TEST_F(TweetParserTest, MissingMessageColumnFailsOnTheNextRecord) {
  expect_error("t,m,msg\n1,2\n3,4,x\n", "Expected ,  but got 3");
  expect_error("t,m,msg\n1,2;x\n", "Expected ,  but got ;");
}

// Line ends and blanks after the magnitude make no difference: they are skipped in the search for
// the comma, which then meets the end of the file.
TEST_F(TweetParserTest, FileEndingRightAfterTheMagnitudeInThreeColumns) {
  expect_error("t,m,msg\n1,2,a\n3,4", "Expected ,  but got end of file");
  expect_error("t,m,msg\n1,2,a\n3,4 \n\n", "Expected ,  but got end of file");
}

// The quoted text is what was taken as the number plus the character that stopped it, as in "1e,".
// In "1,2,3" the two-column record ends after 2, so the second comma is met as the start of the
// next time. A header without records is an error as well, since the walk reads a record before it
// looks for a separator.
TEST_F(TweetParserTest, MalformedNumbersAreErrorsNotLoops) {
  expect_error("t,m\nabc,1\n", "Expected a number for the tweet time but got \"a\"");
  expect_error("t,m\n1,x\n", "Expected a number for the tweet magnitude but got \"x\"");
  expect_error("t,m\n1,2\n1e,2\n", "Expected a number for the tweet time but got \"1e,\"");
  expect_error("t,m\n.,2\n", "Expected a number for the tweet time but got \".,\"");
  expect_error("t,m\n1,2,3\n", "Expected a number for the tweet time but got \",\"");
  expect_error("t,m\n1e999,2\n", "Expected a number for the tweet time but got \"1e999,\" (out of range)");
  expect_error("t,m\n1\n", "Expected a separator after the tweet time but got end of file");
  expect_error("t,m\n1,\n", "Expected a number for the tweet magnitude but got end of file");
  expect_error("t,m\n", "Expected a number for the tweet time but got end of file");
  expect_error("t,m,msg\n1,2,a\n-,3,b\n", "Expected a number for the tweet time but got \"-,\"");
}

TEST_F(TweetParserTest, TimesOutsideTheSecondsRangeAreRefused) {
  const std::string expected = ": expected a time in seconds from 0 to 2^53 - 1 (9007199254740991), the largest the "
                               "collector holds";
  expect_error("t,m\n-2,1\n", "Tweet time -2 gives -2 seconds with seconds_per_time_unit 1" + expected);
  // Times that the collector cannot hold exactly, shown with every digit they were read with.
  expect_error("t,m\n1,2\n9007199254740992,1\n",
               "Tweet time 9007199254740992 gives 9007199254740992 seconds with seconds_per_time_unit 1" + expected);
  // 2^53 + 1 has no double of its own and is read as 2^53, which is why the message shows a number
  // ending in 2 for a text ending in 3.
  expect_error("t,m\n9007199254740993,1\n",
               "Tweet time 9007199254740992 gives 9007199254740992 seconds with seconds_per_time_unit 1" + expected);
  expect_error("t,m\n1e300,1\n", "Tweet time 1e+300 gives 1e+300 seconds with seconds_per_time_unit 1" + expected);
  params.seconds_per_time_unit = 1e10;
  expect_error("t,m\n1e10,1\n", "Tweet time 1e+10 gives 1e+20 seconds with seconds_per_time_unit 1e+10" + expected);
  // The limit applies to the product, not to the number in the file: 2251799813685248 is 2^51, and
  // 4 times that is 2^53, one more than the largest time accepted.
  params.seconds_per_time_unit = 4;
  expect_error("t,m\n2251799813685248,1\n",
               "Tweet time 2251799813685248 gives 9007199254740992 seconds with seconds_per_time_unit 4" + expected);
}

// A record whose line is already buffered is read in place; one that crosses the end of the buffered characters is
// read field by field. Both must give the same records, positions and errors, whatever the file holds.
TEST_F(TweetParserTest, InPlaceAndFieldByFieldReadingAgree) {
  const std::string files[] = {
      "t,m\n12,340\n  2.5 ; 7\n\n1e2,3E-1\n-0,+4\n.5,5.\n1.2.3,4\n123456789012345678,1\n7,8\r\n9 x10",
      "t,m,msg\n1,2,hello, world\n 3 , 4 ,  padded \n5,6,\n7,8\n,next line\n1e1,2,exp\n9,10,\"q\"\r\n11,12,last",
      "t,m,msg\n1,2,a\n3,4\n5,6,b\n",
      "t,m,msg\n1,2,a\n3,4",
      "t,m\n1,2\n3,x\n",
      "t,m\n1,2\n3\n,4\n",
      "t,m\n1,2\n1e,4\n",
      "t,m\n5,6e\n",
      "t,m\n-1,2\n",
  };
  for (const std::string& file : files) {
    std::istringstream whole(file);
    // The whole-buffer reading serves as the reference for the chunked ones, so an error both ways
    // counts as agreement provided the message is the same.
    const Outcome expected = read_with(whole);
    for (std::size_t chunk : {1, 2, 5}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", file:\n" + file);
      testing::ChunkedBuffer buffer(file, chunk);
      std::istream in(&buffer);
      expect_same(read_with(in), expected);
    }
  }
  // The files above do exercise both outcomes.
  std::istringstream good(files[1]);
  // Seven records from eight lines, because "7,8" takes its message from the line after it.
  EXPECT_EQ(read_with(good).tweets.size(), 7u);
  std::istringstream bad(files[2]);
  EXPECT_EQ(read_with(bad).error, "Expected ,  but got 5");
}

// Numbers of every kind in every place of a record line, read in place from a whole buffer (the shortcuts for the
// usual short whole numbers included, with many or few characters buffered after them) and one character at a time
// (the general readers): the same records bit for bit, the same positions, the same errors; and where the line
// reads, the values that formatted extraction gives.
TEST_F(TweetParserTest, TrickyNumbersReadAlikeInPlaceAndCharacterByCharacter) {
  // Digit runs of 7, 8 and 9 characters, leading zeros, signs, fractions, exponents, values at the
  // ends of the double range and texts that are no number at all.
  const std::string numbers[] = {"0",        "7",        "1234567",   "12345678",  "123456789", "0000001",
                                 "00000000", "99999999", "-0",        "-12",       "+5",        "1.5",
                                 "5.",       ".5",       "0.000001",  "1e3",       "1E-3",      "1e",
                                 "1.2.3",    "0x10",     "",          "-",         "abc",       "9007199254740993",
                                 "1e400",    "4.9e-324", "123456789012345678"};
  const std::string separators[] = {",", ";", "-", "x", " , ", "\t;", ".", "\xc3\xa9"};
  struct Layout {
    std::string header;
    std::string tail;  // after the magnitude, up to the next record
  };
  // Some tails change the magnitude instead of ending it: 340 followed by ".5" is 340.5, and
  // followed by "e1" it is 3400. The "x" is left over and makes the next record fail.
  const Layout layouts[] = {{"t,m,msg\n", ",a message\n"}, {"t,m,msg\n", " ,msg\r\n"}, {"t,m,msg\n", ",\n"},
                            {"t,m\n", "\n"},                {"t,m\n", "  \r\n"},    {"t,m\n", ".5\n"},
                            {"t,m\n", "e1\n"},             {"t,m\n", "x\n"}};
  const std::string next_record = "1,2,last\n";
  // 8 layouts, 27 times, 2 magnitudes, 8 separators and 2 endings make 6912 files.
  int records_read = 0;
  int errors = 0;
  for (const auto& layout : layouts) {
    for (const auto& time : numbers) {
      // With 340 the odd number stands in the time alone; with `time` it stands in both places.
      for (const auto& m : {std::string("340"), time}) {
        for (const auto& separator : separators) {
          const std::string line = time + separator + m + layout.tail;
          // The record last, with nothing after it, and followed by a record: few or many characters buffered.
          for (const std::string& file : {layout.header + line, layout.header + line + next_record}) {
            SCOPED_TRACE("file:\n" + file);
            std::istringstream whole(file);
            const Outcome in_place = read_with(whole);
            testing::ChunkedBuffer buffer(file, 1);
            std::istream trickle(&buffer);
            expect_same(in_place, read_with(trickle));
            if (!in_place.error.empty()) ++errors;
            // Records are present when the whole file was read, since read_with drops them on an
            // error.
            if (!in_place.tweets.empty()) {
              ++records_read;
              double reference = 0.0;
              // The reference counts if formatted extraction takes the complete text. From "1.2.3"
              // it takes 1.2 and leaves ".3", so that time is not compared here.
              std::istringstream time_text(time);
              // A '.' after a whole number continues it: the time is then another number.
              if (separator[0] != '.' && time_text >> reference && time_text.peek() == std::char_traits<char>::eof()) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(in_place.tweets[0].time), std::bit_cast<std::uint64_t>(reference));
              }
            }
          }
        }
      }
    }
  }
  // Both outcomes are met many times over.
  EXPECT_GT(records_read, 500);
  EXPECT_GT(errors, 500);
}

// `t` holds the seconds and is shifted from 12 to 112 in the returned copy; `time`, the number as
// read from the file, stays as it was, and so does the original tweet.
TEST(TweetTest, PlusShiftsOnlyTheSeconds) {
  Tweet tweet;
  tweet.t = 12;
  tweet.time = 0.2;
  tweet.m = 3.0;
  tweet.msg = "hello";
  const Tweet shifted = tweet + 100;
  EXPECT_EQ(shifted.t, 112u);
  EXPECT_EQ(shifted.time, 0.2);
  EXPECT_EQ(shifted.m, 3.0);
  EXPECT_EQ(shifted.msg, "hello");
  EXPECT_EQ(tweet.t, 12u);
}

// The two-column tests rely on this "None", which a fresh record keeps when the file has no
// message column.
TEST(TweetTest, DefaultTweet) {
  const Tweet tweet;
  EXPECT_EQ(tweet.t, 0u);
  EXPECT_EQ(tweet.time, 0.0);
  EXPECT_EQ(tweet.m, 0.0);
  EXPECT_EQ(tweet.msg, "None");
}

// The operator does not set `t`, so the 99 survives; turning a time into seconds needs the unit
// from the parameters, which the parser has. The text after the magnitude stays in the stream for
// the next extraction.
TEST(TweetTest, ExtractionReadsTimeSeparatorAndMagnitudeOnly) {
  std::istringstream in("  7.5 ;  -2e1 rest");
  Tweet tweet;
  tweet.t = 99;
  in >> tweet;
  EXPECT_EQ(tweet.time, 7.5);
  EXPECT_EQ(tweet.m, -20.0);
  EXPECT_EQ(tweet.t, 99u);
  EXPECT_EQ(tweet.msg, "None");
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "rest");
}

}  // namespace
}  // namespace virelle
