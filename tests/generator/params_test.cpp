/*
 * Checks how a settings text becomes a Params value and how that value prints. The usual path is
 * to write a text to a file in a temporary directory, construct Params from its path, then look at
 * the fields, the printout or the message of the exception. Two bad endings are kept apart: a
 * value that cannot be converted stops the reading quietly, keeps what was read before it and is
 * recorded in `unconverted`, while an unknown keyword or a negative count throws
 * std::runtime_error with an exact text. The printout often stands for all the settings at once,
 * so a change to its layout reaches many tests here.
 */
#include "generator/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace virelle {
namespace {

using test_support::TempDir;

// The file name is fixed, so a test can build the expected message from dir.file("params") before
// the file exists, and can call this repeatedly with one directory.
Params read_params(const TempDir& dir, const std::string& text) { return Params(dir.write("params", text)); }

std::string printout(const Params& params) {
  std::ostringstream out;
  out << params;
  return out.str();
}

// Compared byte for byte. Names are padded to 31 characters, the length of
// cascade_random_start_time_range, before " = "; an empty path leaves its line ending in the space
// after the equals sign.
const std::string default_printout =
    "Parmeters : \n"
    "  tweets_path                     = \n"
    "  cascades_path                   = \n"
    "  tweets_index_path               = tweets.idx\n"
    "  cascades_index_path             = cascades.idx\n"
    "  tweets_cache_page_size          = 1000\n"
    "  tweets_cache_nb_pages           = 10\n"
    "  cascades_cache_page_size        = 1000\n"
    "  cascades_cache_nb_pages         = 10\n"
    "  cascade_random_start_time_range = 10\n"
    "  seconds_per_time_unit           = 1\n"
    "  time_acceleration_factor        = 500\n"
    "  max_number_of_cascades          = 10\n"
    "  number_of_threads               = 1\n"
    "  kafka_topic                     = tweets\n"
    "  kafka_brokers                   = localhost:9092\n";

TEST(ParamsTest, EmptyFileKeepsEveryDefaultAndPrintsThem) {
  TempDir dir;
  const Params params = read_params(dir, "");
  EXPECT_EQ(printout(params), default_printout);
  // The default range 10 times a fixed 60. The factor is not seconds_per_time_unit, which is 1
  // here.
  EXPECT_EQ(params.range_start(), 600u);
}

TEST(ParamsTest, PrintoutLinePaddingMatchesTheLongestKeyword) {
  TempDir dir;
  const std::string text = printout(read_params(dir, ""));
  // number_of_threads has 17 characters, and 17 + 14 = 31. The line breaks at both ends make the
  // search match a whole line.
  EXPECT_NE(text.find("\n  number_of_threads" + std::string(14, ' ') + " = 1\n"), std::string::npos);
  EXPECT_NE(text.find("\n  cascade_random_start_time_range = 10\n"), std::string::npos);
}

// The values differ from each other and from the defaults, so a keyword that set another's field,
// or none, would show in the printout. The index paths come before the data paths in the text but
// after them in the printout, so the order of reading does not matter to it.
TEST(ParamsTest, EveryKeywordSetsItsOwnField) {
  TempDir dir;
  const Params p = read_params(dir,
                               "tweets_cache_page_size 1\n"
                               "tweets_cache_nb_pages 2\n"
                               "cascades_cache_page_size 3\n"
                               "cascades_cache_nb_pages 4\n"
                               "cascade_random_start_time_range 0.5\n"
                               "seconds_per_time_unit 60\n"
                               "time_acceleration_factor 1234567\n"
                               "tweets_index_path ti\n"
                               "cascades_index_path ci\n"
                               "tweets_path tp\n"
                               "cascades_path cp\n"
                               "max_number_of_cascades 5\n"
                               "number_of_threads 6\n"
                               "kafka_topic topic\n"
                               "kafka_brokers host:1\n");
  EXPECT_EQ(printout(p),
            "Parmeters : \n"
            "  tweets_path                     = tp\n"
            "  cascades_path                   = cp\n"
            "  tweets_index_path               = ti\n"
            "  cascades_index_path             = ci\n"
            "  tweets_cache_page_size          = 1\n"
            "  tweets_cache_nb_pages           = 2\n"
            "  cascades_cache_page_size        = 3\n"
            "  cascades_cache_nb_pages         = 4\n"
            "  cascade_random_start_time_range = 0.5\n"
            "  seconds_per_time_unit           = 60\n"
            "  time_acceleration_factor        = 1234567\n"
            "  max_number_of_cascades          = 5\n"
            "  number_of_threads               = 6\n"
            "  kafka_topic                     = topic\n"
            "  kafka_brokers                   = host:1\n");
  EXPECT_EQ(p.time_acceleration_factor, 1234567.0);  // printed in full: six digits would print 1.23457e+06
  // 0.5 * 60 = 30.
  EXPECT_EQ(p.range_start(), 30u);
}

TEST(ParamsTest, PrintoutIgnoresTheFormattingStateOfTheStream) {
  TempDir dir;
  const Params params = read_params(dir, "number_of_threads 12\n");
  std::ostringstream out;
  // Each manipulator would leave a trace if the printing used the caller's settings: hex turns 12
  // into c, precision 2 turns 500 into 5e+02, and the fill and alignment change the padding after
  // the names.
  out << std::hex << std::setprecision(2) << std::showpos << std::right << std::setfill('*') << params;
  std::ostringstream plain;
  plain << params;
  EXPECT_EQ(out.str(), plain.str());
  // Equality alone would also hold if both printouts were wrong in the same way; this pins the
  // number to decimal.
  EXPECT_NE(out.str().find("number_of_threads               = 12\n"), std::string::npos);
}

// Lenient reading: each case is a file text and the fields it must leave.
struct LenientCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores, as GoogleTest requires.
  const char* name;
  const char* text;
  // Runs after the reading has ended; its EXPECT lines report failures themselves, so nothing is
  // returned.
  std::function<void(const Params&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LenientCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const LenientCase& c, std::ostream* os) { *os << c.name; }

class ParamsLenientTest : public ::testing::TestWithParam<LenientCase> {};

TEST_P(ParamsLenientTest, ReadsAsExpected) {
  TempDir dir;
  // An exception here fails the case, so each entry also states that its text is accepted.
  const Params params = read_params(dir, GetParam().text);
  GetParam().check(params);
}

// A keyword takes the next word between white space as its value, and the rest of the value's line
// is dropped. Where a case has a value that cannot be converted, it usually puts another entry
// behind it, whose field must keep its default because reading has stopped.
const LenientCase lenient_cases[] = {
    {"OnlyCommentsAndBlankLines", "# a comment\n\n   # indented comment\n\t\n#last",
     [](const Params& p) { EXPECT_EQ(printout(p), default_printout); }},
    {"EqualsSignIsTheValue", "kafka_topic = mytopic\nnumber_of_threads 3\n",
     [](const Params& p) {
       // The equals sign is a word like any other. mytopic then falls into the ignored rest of the
       // line; taken as a keyword it would throw.
       EXPECT_EQ(p.kafka_topic, "=");
       EXPECT_EQ(p.number_of_threads, 3u);
     }},
    {"ValueOnTheNextLine", "number_of_threads\n\n  4\nmax_number_of_cascades 7\n",
     [](const Params& p) {
       // Blank lines and indentation between a keyword and its value are plain white space.
       EXPECT_EQ(p.number_of_threads, 4u);
       EXPECT_EQ(p.max_number_of_cascades, 7u);
     }},
    {"TrailingTextAfterTheValueIsIgnored", "number_of_threads 4 # four workers\nseconds_per_time_unit 60 seconds\n",
     [](const Params& p) {
       EXPECT_EQ(p.number_of_threads, 4u);
       EXPECT_EQ(p.seconds_per_time_unit, 60.0);
     }},
    {"HashAsStringValue", "kafka_topic #\nnumber_of_threads 2\n",
     [](const Params& p) {
       // A hash starts a comment only where a keyword is expected. As a value it is taken as it
       // stands, and the next line is read normally.
       EXPECT_EQ(p.kafka_topic, "#");
       EXPECT_EQ(p.number_of_threads, 2u);
     }},
    {"HashAsNumericValueStopsReading", "number_of_threads #\nkafka_topic other\n",
     [](const Params& p) {
       EXPECT_EQ(p.number_of_threads, 1u);
       EXPECT_EQ(p.kafka_topic, "tweets");
     }},
    {"WordInsteadOfNumberStopsReadingAndKeepsTheField",
     "number_of_threads 3\nmax_number_of_cascades lots\nkafka_topic other\n",
     [](const Params& p) {
       EXPECT_EQ(p.number_of_threads, 3u);
       // A failed stream extraction writes zero to its target, so the 10 shows that the field
       // itself is left alone.
       EXPECT_EQ(p.max_number_of_cascades, 10u);
       EXPECT_EQ(p.kafka_topic, "tweets");
     }},
    {"NumberTooLargeStopsReadingAndKeepsTheField", "tweets_cache_page_size 5000000000\nnumber_of_threads 2\n",
     [](const Params& p) {
       // 5000000000 is above 4294967295. Stream extraction stores the largest value on overflow,
       // which must not reach the field either.
       EXPECT_EQ(p.tweets_cache_page_size, 1000u);
       EXPECT_EQ(p.number_of_threads, 1u);
     }},
    {"LastNumberWithoutLineEnd", "kafka_topic t\nnumber_of_threads 4",
     [](const Params& p) {
       EXPECT_EQ(p.kafka_topic, "t");
       // Reading the 4 runs into the end of the file, which must not count as a failed conversion.
       EXPECT_EQ(p.number_of_threads, 4u);
     }},
    {"LastStringWithoutLineEnd", "tweets_path data/tweets.csv",
     [](const Params& p) { EXPECT_EQ(p.tweets_path, "data/tweets.csv"); }},
    {"KeywordWithoutValueAtEndOfFile", "number_of_threads 2\nmax_number_of_cascades",
     [](const Params& p) {
       EXPECT_EQ(p.number_of_threads, 2u);
       // Nothing follows the keyword, so its default stays and no exception is thrown.
       EXPECT_EQ(p.max_number_of_cascades, 10u);
     }},
    {"LaterEntryWins", "kafka_topic first\nnumber_of_threads 2\nkafka_topic second\n",
     [](const Params& p) {
       EXPECT_EQ(p.kafka_topic, "second");
       EXPECT_EQ(p.number_of_threads, 2u);
     }},
    {"CommentsBetweenEntriesAndAnyOrder",
     "# paths\ncascades_path c.csv\n\n# numbers\ncascade_random_start_time_range 0.25\ntweets_path t.csv\n",
     [](const Params& p) {
       EXPECT_EQ(p.cascades_path, "c.csv");
       EXPECT_EQ(p.tweets_path, "t.csv");
       EXPECT_EQ(p.range_start(), 15u);
     }},
    {"HashInsideAStringValueBelongsToIt", "kafka_brokers host:1#x\n",
     [](const Params& p) { EXPECT_EQ(p.kafka_brokers, "host:1#x"); }},
};

// Makes one test per table entry, named like
// Cases/ParamsLenientTest.ReadsAsExpected/LaterEntryWins, so a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Cases, ParamsLenientTest, ::testing::ValuesIn(lenient_cases),
                         [](const ::testing::TestParamInfo<LenientCase>& info) { return info.param.name; });

// Where the reading stopped, when it stopped at a value that cannot be converted rather than at the end of the file.
TEST(ParamsTest, KeepsTheValueThatStoppedTheReadingWithItsLine) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<Params::UnconvertedValue> expected;
  };
  using Stop = Params::UnconvertedValue;
  const Case cases[] = {
      {"word for a number", "number_of_threads four\nkafka_topic t\n", Stop{"number_of_threads", "four", 1}},
      {"value on a later line, after comments and blank lines",
       "# header\n\nkafka_topic t\nmax_number_of_cascades\n\n  lots # remark\nnumber_of_threads 2\n",
       Stop{"max_number_of_cascades", "lots", 6}},
      {"number too large for its field", "kafka_topic t\ntweets_cache_page_size 5000000000\n",
       Stop{"tweets_cache_page_size", "5000000000", 2}},
      {"hash for a number", "number_of_threads #\n", Stop{"number_of_threads", "#", 1}},
      {"last value without a line end", "number_of_threads 3 # three\n# c\nseconds_per_time_unit abc",
       Stop{"seconds_per_time_unit", "abc", 3}},
      {"digits followed by letters read as the digits", "number_of_threads 4x\n", std::nullopt},
      {"end of file where a value belongs", "number_of_threads 2\nmax_number_of_cascades\n", std::nullopt},
      {"hash for a text", "kafka_topic #\n", std::nullopt},
      {"everything read", "kafka_topic t\nnumber_of_threads 2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Params params = read_params(dir, c.text);
    // Both must be present or both absent before the lines below may dereference them. ASSERT
    // leaves the whole test, so a failure here also skips the remaining cases.
    ASSERT_EQ(params.unconverted.has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_EQ(params.unconverted->keyword, c.expected->keyword);
    EXPECT_EQ(params.unconverted->text, c.expected->text);
    EXPECT_EQ(params.unconverted->line, c.expected->line);
  }
}

// Passes only if the action throws std::runtime_error, or a type derived from it, with exactly
// this message. A missing exception is recorded as a failure without being thrown, and an
// exception of another type passes through to GoogleTest, which fails the test.
void expect_runtime_error(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

// The keyword as written, then where it stands and, for a likely typo, the keyword meant.
TEST(ParamsTest, BadKeywordIsRefusedAsWrittenNamingTheFileTheLineAndTheKeywordMeant) {
  // One directory serves all the cases, because the expected messages contain its path.
  TempDir dir;
  const std::string file = dir.file("params");
  struct Case {
    const char* text;
    std::string message;
  };
  // Keywords are matched with their case, so Number_of_threads is unknown yet close enough for a
  // suggestion. speed resembles none of them, and its message ends after the line number.
  const Case cases[] = {
      {"Number_of_threads 4\n",
       "bad keyword found: Number_of_threads (parameter file \"" + file + "\", line 1; did you mean "
       "\"number_of_threads\"?)"},
      {"number_of_threads 4\n# ok\nkafka-topic t\n",
       "bad keyword found: kafka-topic (parameter file \"" + file + "\", line 3; did you mean \"kafka_topic\"?)"},
      {"kafka_topic t\n\n  # a remark\n\n   time_acceleration_facter 500\n",
       "bad keyword found: time_acceleration_facter (parameter file \"" + file + "\", line 5; did you mean "
       "\"time_acceleration_factor\"?)"},
      // A value on the next line counts its lines; a remark after it is skipped with its line.
      {"number_of_threads\n2 workers\nspeed 9\n", "bad keyword found: speed (parameter file \"" + file + "\", line 3)"},
  };
  for (const auto& c : cases) expect_runtime_error([&] { read_params(dir, c.text); }, c.message);
  // Read from a stream, without a file to name: the keyword alone.
  std::istringstream stream("Number_of_threads 4\n");
  // The object is first built from an empty file, since parse is a member; that file's path must
  // not turn up in the message.
  expect_runtime_error([&] { Params(dir.write("empty", "")).parse(stream); }, "bad keyword found: Number_of_threads");
}

// A parameter file written with Windows line ends reads as the same file with plain line ends: the carriage returns
// are white space, no part of a value, and lines are counted as before.
TEST(ParamsTest, WindowsLineEndsReadAsPlainOnes) {
  TempDir dir;
  // Puts a line end after a comment, a text value, a keyword alone, a number and a remark, so that
  // a carriage return is met in each of these places.
  const std::string plain = "# settings\nkafka_topic tweets\ntweets_path data/t.csv\nnumber_of_threads\n3\n"
                            "time_acceleration_factor 2.5 # remark\nkafka_brokers host:9092";
  std::string windows;
  for (const char c : plain) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Params from_plain = read_params(dir, plain);
  // The plain text ends without a line end; the one added here puts a carriage return behind the
  // last value too.
  const Params from_windows = read_params(dir, windows + "\r\n");
  EXPECT_EQ(printout(from_windows), printout(from_plain));
  EXPECT_EQ(from_windows.kafka_brokers, "host:9092");
  EXPECT_EQ(from_windows.tweets_path, "data/t.csv");

  const Params stopped = read_params(dir, "kafka_topic t\r\n\r\nnumber_of_threads four\r\n");
  ASSERT_TRUE(stopped.unconverted.has_value());
  EXPECT_EQ(stopped.unconverted->line, 3u);
  EXPECT_EQ(stopped.unconverted->text, "four");
  // The carriage return must not stick to the last word of a line either, and the message counts
  // one blank-free line before this one.
  expect_runtime_error([&] { read_params(dir, "kafka_topic t\r\nkafka_brokerz b\r\n"); },
                       "bad keyword found: kafka_brokerz (parameter file \"" + dir.file("params") +
                           "\", line 2; did you mean \"kafka_brokers\"?)");
}

// A minus sign before the digits of a count would wrap it around (-1 becoming 4294967295): such a value is refused,
// naming the file, the line, the keyword and the value, while a word there still only stops the reading.
TEST(ParamsTest, NegativeCountsAreRefusedNamingTheKeyword) {
  struct Case {
    const char* what;
    const char* text;
    const char* keyword;
    // The word as written: the message repeats it with its leading zeros or trailing letters, as
    // in -0001 and -3x.
    const char* value;
    int line;
  };
  // The sign has to be judged, not the converted result: -4294967295 wrapped to 32 bits is 1, a
  // plausible count. The value with twenty nines does not fit 64 bits either, and is refused with
  // the same message instead of stopping the reading as a too large positive number does.
  const Case cases[] = {
      {"threads", "number_of_threads -1\n", "number_of_threads", "-1", 1},
      {"cascades, after other settings", "kafka_topic t\n\nmax_number_of_cascades -10\n", "max_number_of_cascades",
       "-10", 3},
      {"page size on the line after its keyword", "tweets_cache_page_size\n  -4294967295\n", "tweets_cache_page_size",
       "-4294967295", 2},
      {"page count with trailing letters", "tweets_cache_nb_pages -3x\n", "tweets_cache_nb_pages", "-3x", 1},
      {"too negative for any field", "cascades_cache_page_size -99999999999999999999\n", "cascades_cache_page_size",
       "-99999999999999999999", 1},
      {"page count of cascades", "cascades_cache_nb_pages -0001\n", "cascades_cache_nb_pages", "-0001", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.write("params", c.text);
    // The variable needs a name: `Params(path);` would declare a new variable called path instead
    // of reading the file.
    expect_runtime_error([&] { Params params(path); },
                         "parameter file \"" + path + "\", line " + std::to_string(c.line) + ": \"" + c.keyword + " " +
                             c.value + "\": a negative value for a count; " + c.keyword +
                             " takes a whole number from 0 to 4294967295");
  }
}

TEST(ParamsTest, MinusZeroIsZeroAndAMinusWithoutDigitsStopsTheReading) {
  TempDir dir;
  const Params zero = read_params(dir, "number_of_threads -0\nkafka_topic t\n");
  // The default is 1, so the 0 shows that the value was stored and not skipped.
  EXPECT_EQ(zero.number_of_threads, 0u);
  EXPECT_EQ(zero.kafka_topic, "t");
  EXPECT_FALSE(zero.unconverted.has_value());

  const Params word = read_params(dir, "number_of_threads -many\nkafka_topic t\n");
  // Without a digit after the minus there is no negative number to refuse; the word is handled
  // like any other that cannot be converted, so the default stays and the topic after it is not
  // applied.
  EXPECT_EQ(word.number_of_threads, 1u);
  EXPECT_EQ(word.kafka_topic, "tweets");
  ASSERT_TRUE(word.unconverted.has_value());
  EXPECT_EQ(word.unconverted->text, "-many");

  // Signed fields take negative numbers as before.
  const Params range = read_params(dir, "cascade_random_start_time_range -2\nnumber_of_threads 3\n");
  // A negative range is accepted when read; range_start later turns it into 0.
  EXPECT_EQ(range.cascade_random_start_time_range, -2.0);
  EXPECT_EQ(range.number_of_threads, 3u);
}

// The numbers of the printout read back as the values they print: six significant digits where they are enough,
// as always, and all the digits a value needs otherwise.
TEST(ParamsTest, PrintedNumbersReadBackAsTheValuesRead) {
  struct Case {
    const char* value;
    const char* printed;
  };
  // The printed text may differ from the one read as long as the value is the same, as with 1e6
  // and 1e+06. Six digits would turn 2.000001 into 2 and 1234567 into 1.23457e+06, so these need
  // more.
  const Case cases[] = {
      {"60", "60"},          {"0.25", "0.25"},        {"1e6", "1e+06"},          {"1e-05", "1e-05"},
      {"1234567", "1234567"}, {"0.1234567", "0.1234567"}, {"123456789", "123456789"}, {"1.5e300", "1.5e+300"},
      {"2.000001", "2.000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    // The same text goes to the three floating-point settings, so each of them is checked for
    // every value.
    const std::string text = printout(read_params(dir, std::string("seconds_per_time_unit ") + c.value +
                                                           "\ntime_acceleration_factor " + c.value +
                                                           "\ncascade_random_start_time_range " + c.value + "\n"));
    for (const char* keyword : {"cascade_random_start_time_range", "seconds_per_time_unit", "time_acceleration_factor"}) {
      std::string line = std::string("  ") + keyword;
      // Two spaces of indentation and the name padded to 31 characters, as in the printout.
      line.resize(2 + 31, ' ');
      // The closing line break keeps an expected 60 from matching the start of a longer number.
      EXPECT_NE(text.find("\n" + line + " = " + c.printed + "\n"), std::string::npos) << keyword << "\n" << text;
    }
  }
}

// What the file holds reaches the terminal escaped: its escape sequences, C1 controls and bytes that
// are not UTF-8 run no command there.
TEST(ParamsTest, TheFilesTextIsShownEscaped) {
  TempDir dir;
  const std::string where = " (parameter file \"" + dir.file("params") + "\", line ";
  expect_runtime_error([&] { read_params(dir, "kafka\x1b]0;PWNED\x07_topic t\n"); },
                       "bad keyword found: kafka\\x1b]0;PWNED\\x07_topic" + where + "1)");
  expect_runtime_error([&] { read_params(dir, "number_of_threads 1\n\xc2\x9b" "2J\xff 1\n"); },
                       "bad keyword found: \\u009b2J\\xff" + where + "2)");
  // The file's name is escaped in the message as well, while the file is opened under its real
  // name.
  const std::string named = dir.write("p\x1b[2J.params", "kafka_topix t\n");
  expect_runtime_error([&] { Params params(named); },
                       "bad keyword found: kafka_topix (parameter file \"" + dir.file("p\\x1b[2J.params") +
                           "\", line 1; did you mean \"kafka_topic\"?)");
  // Called directly, so no such file has to exist; the braces give the keyword, the text and the
  // line.
  EXPECT_EQ(unconverted_value_warning("g\x1b[1A.params", {"number_of_threads", "\x1b]0;PWNED\x07", 3}),
            "parameter file \"g\\x1b[1A.params\", line 3: \"number_of_threads \\x1b]0;PWNED\\x07\": the value "
            "cannot be converted; reading stopped there, so the settings after it are not applied");
  const std::string text = printout(read_params(dir, "kafka_topic t\x1b[2J\xc2\x9b\ntweets_path d\x9b/t.csv\n"));
  EXPECT_NE(text.find("\n  kafka_topic                     = t\\x1b[2J\\u009b\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  tweets_path                     = d\\x9b/t.csv\n"), std::string::npos) << text;
}

TEST(ParamsTest, MissingFileIsReportedWithItsPathAndTheReason) {
  TempDir dir;
  const std::string path = dir.file("missing.params");
  // The reason is the system's own text for a missing file, so this expectation depends on the
  // platform's wording. The path stands without quotes here, unlike in the parameter file
  // messages.
  expect_runtime_error([&] { Params params(path); }, "Cannot open param file " + path + ": No such file or directory");
}

TEST(ParamsTest, KeywordNumbersFollowTheFieldOrder) {
  const char* names[] = {"tweets_cache_page_size",
                         "tweets_cache_nb_pages",
                         "cascades_cache_page_size",
                         "cascades_cache_nb_pages",
                         "cascade_random_start_time_range",
                         "seconds_per_time_unit",
                         "time_acceleration_factor",
                         "tweets_index_path",
                         "cascades_index_path",
                         "tweets_path",
                         "cascades_path",
                         "max_number_of_cascades",
                         "number_of_threads",
                         "kafka_topic",
                         "kafka_brokers"};
  // Ties each keyword to the number of its enumerator, so inserting or reordering enumerators
  // fails here. The order is not that of the printout, and the 15 must follow the length of the
  // array.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(static_cast<int>(param_of_keyword(names[i])), i) << names[i];
  // The name is compared whole: a trailing space is not trimmed and comes back in the message. No
  // file is known here, so none is named.
  expect_runtime_error([] { param_of_keyword("kafka_topic "); }, "bad keyword found: kafka_topic ");
  expect_runtime_error([] { param_of_keyword(""); }, "bad keyword found: ");
}

TEST(ParamsTest, ParseKeywordSkipsCommentLines) {
  std::istringstream in("# one\n  # two\n\n  kafka_topic x\n");
  // Only the keyword is consumed; the stream is left before its value, which the caller reads
  // next.
  EXPECT_EQ(parse_param_keyword(in), ParamKeyword::kafka_topic);
  std::string value;
  in >> value;
  EXPECT_EQ(value, "x");
}

TEST(ParamsTest, ParseRestoresTheStreamExceptionMask) {
  TempDir dir;
  Params params = read_params(dir, "");
  std::istringstream in("number_of_threads 5\n");
  params.parse(in);
  EXPECT_EQ(params.number_of_threads, 5u);
  // A new stream has no exception bits set. If parse left its own mask behind, a later failed read
  // by the caller would throw.
  EXPECT_EQ(in.exceptions(), std::ios_base::goodbit);
  // The text was read to its end, and reaching it is no error.
  EXPECT_TRUE(in.eof());
}

TEST(ParamsTest, RangeStartTruncatesSixtyTimesTheRange) {
  TempDir dir;
  Params params = read_params(dir, "");
  // The product is cut, not rounded: 0.01 * 60 = 0.6 gives 0.
  const struct {
    double range;
    std::uint64_t expected;
  } cases[] = {{10.0, 600},
               {0.25, 15},
               {0.01, 0},
               {0.0, 0},
               {2.0, 120},
               // Meaningless ranges stay within the result type instead of converting out of range.
               {-1.0, 0},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {1e300, std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& c : cases) {
    // One object serves all the cases: range_start works from the field's current value, so
    // setting it is enough and no file has to be read again.
    params.cascade_random_start_time_range = c.range;
    EXPECT_EQ(params.range_start(), c.expected) << c.range;
  }
}

}  // namespace
}  // namespace virelle
