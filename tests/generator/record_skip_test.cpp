// The parsers' skip, which the index build uses in place of read: on every file it must consume, accept and refuse
// exactly as read does, with the same messages. Here on files chosen for what they hold; the fuzz targets check
// the same over their corpora, and the synth file tests over every layout synth writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <istream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "generator/cascade.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/record_parser.hpp"
#include "tests/generator/pass_over_trace.hpp"
#include "tests/support/temp_dir.hpp"

namespace virelle {
namespace {

using testing::skip_differs_from_read;
using testing::trace_pass_over;

// The smallest tweet iterator a cascade accepts.
struct PlainTweetIterator {
  using difference_type = std::int32_t;
  const void* tweets = nullptr;
  std::int32_t position = 0;
  bool attached() const noexcept { return tweets != nullptr; }
  PlainTweetIterator operator+(std::int32_t n) const { return {tweets, position + n}; }
};

static_assert(orvex::SkippingRecordParser<TweetParser>);
static_assert(orvex::SkippingRecordParser<CascadeParser<PlainTweetIterator>>);

const std::string tweet_files[] = {
    // The usual lines, in both layouts, with and without a final line end.
    "time,magnitude,message\n0,2,city news\n13,1,a, b, \"c\"\n7,340,\n",
    "time,magnitude\n0,2\n13,1\n7,340",
    "t,m,msg\n1,2,last message without line end",
    // Blanks, blank lines, Windows line ends, any separator after the time.
    "t,m,msg\n  1 ; 2 ,  padded  \r\n\n\n \t 3,4,x\r\n\r\n",
    "t,m\n1;2\n\n  3 x 4  \n5,6\r\n",
    // Numbers off the shortcut: fractions, exponents, signs, long digit runs, digits past the buffered ones.
    "t,m,msg\n2.5,1.25,a\n1e3,2E-1,b\n+7,-0,c\n.5,5.,d\n123456789012345678,1,e\n00000000000000000001.5,3,f\n",
    "t,m\n12345678,87654321\n1234567,7654321\n99999999,1\n",
    // Times out of the range the collector holds, and at its edges.
    "t,m\n-1,2\n",
    "t,m\n9007199254740991,1\n9007199254740992,1\n",
    "t,m\n1e400,1\n",
    // Malformed records: each must fail where read fails, with read's message.
    "t,m,msg\n1,2,a\n3,4\n5,6,b\n",
    "t,m,msg\n1,2,a\n3,4",
    "t,m,msg\n1,2,a\n3,4 ;x\n",
    "t,m\n1,2\n3,x\n",
    "t,m\n1,2\n3\n,4\n",
    "t,m\n1,2\n1e,4\n",
    "t,m\n5,6e\n",
    "t,m\n1.2.3,4\n",
    "t,m\n1,\n",
    "t,m\n1",
    "t,m\nabc\n",
    // Headers: refused, or with nothing after them.
    "no commas\n1,2\n",
    "a,b,c,d\n1,2\n",
    "t,m,msg\n",
    "t,m\n   \n\n",
    "",
};

class RecordSkipTest : public ::testing::Test {
 protected:
  test_support::TempDir dir;
};

TEST_F(RecordSkipTest, TweetSkipAcceptsAndRefusesAsRead) {
  for (const double unit : {1.0, 60.0, 0.001, 4.0, 1e300, -1.0, 0.0}) {
    // Set directly: the parameter file refuses some of these, which the parser must still treat alike.
    Params params{dir.write("params", "")};
    params.seconds_per_time_unit = unit;
    for (const std::string& file : tweet_files) {
      EXPECT_EQ(skip_differs_from_read(tweet_parser(params), file), "")
          << "seconds_per_time_unit " << unit << ", file:\n" << file;
    }
  }
}

// The usual line is passed over in place only when 32 characters from its start are buffered, which the short files
// above rarely give; its line end is looked for in place among 64 characters. Here each unusual line stands between
// runs of usual lines of every length around those bounds, in files long enough for the in-place paths.
std::string usual_tweet_lines(bool has_msg) {
  std::string lines;
  for (int length = 0; length < 80; ++length) {
    lines += std::to_string(length * 37) + "," + std::to_string(length % 9);
    if (has_msg) lines += "," + std::string(static_cast<std::size_t>(length), static_cast<char>('a' + length % 26));
    lines += '\n';
  }
  return lines;
}

const std::string unusual_tweet_lines[] = {
    " 1,2,a blank before\n", "\t\n\n1,2,blank lines before\n", "1;2,another separator\n", "1,2;x\n", "1,2 ,x\n",
    "1 ,2,x\n", "1.5,2,x\n", "1,2.5,x\n", "1e3,2,x\n", "1,2e1,x\n", "12345678,1,x\n", "1,123456789,x\n",
    "9999999,1,seven digits\n", "-1,2,x\n", "+1,2,x\n", "1,-2,x\n", "1,2,windows\r\n", "1,2,\n", "1,2,\r\n", "1,x,y\n",
    "x,1,y\n", "1,2\n", "1,2,,\n", "1,2,a\tb\n", "1,,2\n", "1,2,\xff\xfe" " bytes\n", "\xff" "1,2,x\n",
    "1,2," + std::string(31, 'm') + "\n", "1,2," + std::string(59, 'm') + "\n", "1,2," + std::string(60, 'm') + "\n",
    "1,2," + std::string(61, 'm') + "\n", "1,2," + std::string(300, 'm') + "\n",
};

TEST_F(RecordSkipTest, TweetSkipOfUnusualLinesAmongUsualOnesAcceptsAndRefusesAsRead) {
  const double not_a_number = std::numeric_limits<double>::quiet_NaN();
  // 9e8 keeps every time of 7 digits in range, 9.1e8 does not: 9999999 of it is beyond 2^53 - 1 seconds.
  for (const double unit : {1.0, 0.001, 9e8, 9.1e8, 1e300, -1.0, 0.0, -0.0, not_a_number}) {
    Params params{dir.write("params", "")};
    params.seconds_per_time_unit = unit;
    for (const bool has_msg : {true, false}) {
      const std::string header = has_msg ? "time,magnitude,message\n" : "time,magnitude\n";
      const std::string usual = usual_tweet_lines(has_msg);
      EXPECT_EQ(skip_differs_from_read(tweet_parser(params), header + usual), "") << "unit " << unit;
      for (const std::string& line : unusual_tweet_lines) {
        EXPECT_EQ(skip_differs_from_read(tweet_parser(params), header + usual + line + usual), "")
            << "seconds_per_time_unit " << unit << ", line: " << line;
      }
    }
  }
}

const std::string cascade_files[] = {
    "first,last\n1,3\n4,4\n5,10",
    "header\n  1 ; 3 \r\n\n\n4,4\r\n",
    "h\n+1,2\n1,2147483647\n",
    "h\n0,2\n",
    "h\n3,2\n",
    "h\n1,2147483648\n",
    "h\n1,18446744073709551616\n",
    "h\n1,99999999999999999999999\n",
    "h\n-1,2\n",
    "h\n1\n",
    "h\n1,\n",
    "h\n1,x\n",
    "h\n1.5,2\n",
    "h\n1,2 3,4\n",
    "h\n",
    "",
};

TEST_F(RecordSkipTest, CascadeSkipAcceptsAndRefusesAsRead) {
  const char tweets = 0;
  const auto parser = cascade_parser(PlainTweetIterator{&tweets, 0});
  for (const std::string& file : cascade_files) EXPECT_EQ(skip_differs_from_read(parser, file), "") << file;
}

// The comparison above can fail: a skip that only looks for the line end passes over records that read refuses.
TEST_F(RecordSkipTest, TheTraceTellsALineSkipFromRead) {
  Params params{dir.write("params", "")};
  struct LineSkipper : TweetParser {
    using TweetParser::TweetParser;
    void skip(std::istream& in) const { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }
  };
  const LineSkipper parser(params);
  // Where read takes the whole line, the two agree on good records; in two columns read leaves the line end.
  EXPECT_EQ(skip_differs_from_read(parser, "t,m,msg\n1,2,a\n3,4,b\n"), "");
  EXPECT_NE(skip_differs_from_read(parser, "t,m\n1,2\n3,4\n"), "");
  EXPECT_NE(skip_differs_from_read(parser, "t,m,msg\n1,2,a\n3,x,b\n"), "");
  EXPECT_NE(skip_differs_from_read(parser, "t,m,msg\n1,2,a\n-3,4,b\n"), "");
}

// The trace holds what it says: positions after each step, and the message of what ended the walk.
TEST_F(RecordSkipTest, TheTraceRecordsPositionsAndTheError) {
  Params params{dir.write("params", "")};
  std::istringstream in("t,m\n1,2\n3,x\n");
  const auto trace = trace_pass_over(tweet_parser(params), in,
                                     [](const TweetParser& p, std::istream& s) { p.skip(s); });
  ASSERT_EQ(trace.steps.size(), 4u) << trace.text();
  EXPECT_EQ(trace.steps[0], "header: at 4, state 0");
  EXPECT_EQ(trace.steps[1], "record 0: at 7, state 0");
  EXPECT_EQ(trace.steps[2], "separator 0: more, at 8, state 0");
  EXPECT_NE(trace.steps[3].find("Expected a number for the tweet magnitude but got \"x\""), std::string::npos)
      << trace.steps[3];
}

}  // namespace
}  // namespace virelle
