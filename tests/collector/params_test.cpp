// Reading the collector's configuration file.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "collectorParams.hpp"

namespace virelle::params {
namespace {

namespace fs = std::filesystem;

// Writes configuration texts to files in a folder of its own, removed at the end.
class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A case of a table is named "Test/3": one folder per case, not a folder of folders left behind.
    std::string name = info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    // The process id keeps test programs running at the same time apart, and the test name
    // separates tests within one process. Process 4242 running the case EmptyFile gets
    // collector-params-4242-StoresWhatTheRulesKeep-EmptyFile.
    folder = fs::temp_directory_path() / ("collector-params-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // Binary mode keeps line ends and control bytes exactly as the test wrote them. The stream is a
  // temporary, closed at the end of its statement, so the text is in the file before the path is
  // returned. Writing again under the same name replaces the earlier text.
  std::string write(const std::string& text, const std::string& name = "collector.ini") {
    const auto path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path folder;
};

// Every field of the record, for comparing a whole reading at once.
struct Expected {
  // The empty initialisers let a case name just the fields it expects to be set; the others are
  // then expected to be empty. For the two optional numbers, empty means that the setting was
  // never applied, which is not the same as 0.
  std::string brokers{}, in{}, out_series{}, out_properties{};
  std::vector<double> observation{};
  std::optional<std::uint64_t> terminated{}, min_cascade_size{};
  std::string offset_reset{}, group_id{}, current_section{};
};

// Compares the unset fields as well, so a case fails when a line that should be skipped ends up in
// some other setting. Warnings are not compared here; the ReaderWarnings cases do that.
void expect_record(const collector& read, const Expected& expected) {
  EXPECT_EQ(read.kafka.brokers, expected.brokers);
  EXPECT_EQ(read.topic.in, expected.in);
  EXPECT_EQ(read.topic.out_series, expected.out_series);
  EXPECT_EQ(read.topic.out_properties, expected.out_properties);
  EXPECT_EQ(read.times.observation, expected.observation);
  EXPECT_EQ(read.times.terminated, expected.terminated);
  EXPECT_EQ(read.min_cascade_size, expected.min_cascade_size);
  EXPECT_EQ(read.consumerConfig.offset_reset, expected.offset_reset);
  EXPECT_EQ(read.consumerConfig.group_id, expected.group_id);
  EXPECT_EQ(read.current_section, expected.current_section);
}

// Sets everything the record holds, with two observation windows. It ends inside [consumerConfig],
// so text appended to it continues that section until a new section line comes;
// ACleanFileGivesNoWarning builds on this.
const std::string full_file =
    "# collector settings\n"
    "[kafka]\n"
    "brokers=localhost:9092\n"
    "\n"
    "[topic]\n"
    "# input\n"
    "in=tweets\n"
    "out_series=cascade_series\n"
    "out_properties=cascade_properties\n"
    "[times]\n"
    "observation=600\n"
    "observation=1200\n"
    "terminated=1800\n"
    "[cascade]\n"
    "min_cascade_size=10\n"
    "[consumerConfig]\n"
    "offset_reset=earliest\n"
    "group_id=collector-group\n";

TEST_F(ConfigFiles, ReadsEverySetting) {
  // The values follow the order of the fields in Expected. The last one is the section the reader
  // was in when the file ended.
  expect_record(collector(write(full_file)),
                {"localhost:9092", "tweets", "cascade_series", "cascade_properties", {600, 1200}, 1800, 10,
                 "earliest", "collector-group", "consumerConfig"});
}

// The name becomes the end of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct LenientCase {
  const char* name;
  std::string text;
  Expected expected;
};

// ConfigFiles is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in a second base of the type Test.
class LenientReading : public ConfigFiles, public ::testing::WithParamInterface<LenientCase> {};

TEST_P(LenientReading, StoresWhatTheRulesKeep) {
  expect_record(collector(write(GetParam().text)), GetParam().expected);
}

// The key is everything up to the equals sign, blanks and line ends included, and the value is the
// first word after it, even on a later line. So "in", a line end and "out_series=s" make one
// unknown key with the value s, while "in=" followed by the line "out_series=s and more" stores
// out_series=s as the input topic and drops the rest of that line. A bad number ends the reading
// but keeps what came before: after terminated=abc the window 60 stays and the window 120 is never
// read.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientReading,
    ::testing::Values(
        LenientCase{"BlankBeforeEqualsMakesAnotherKey",
                    "[kafka]\nbrokers = host\n[topic]\nin=t\n",
                    {.in = "t", .current_section = "topic"}},
        LenientCase{"NumberWithTrailingLettersKeepsItsDigits",
                    "[times]\nobservation=600s\n",
                    {.observation = {600}, .current_section = "times"}},
        LenientCase{"BadNumberStopsTheReadingThere",
                    "[kafka]\nbrokers=b\n[times]\nobservation=60\nterminated=abc\nobservation=120\n"
                    "[topic]\nin=t\n",
                    {.brokers = "b", .observation = {60}, .current_section = "times"}},
        LenientCase{"OverflowingNumberStopsTheReadingThere",
                    "[cascade]\nmin_cascade_size=99999999999999999999999\n[kafka]\nbrokers=b\n",
                    {.current_section = "cascade"}},
        LenientCase{"LastLineWithoutLineEndIsApplied",
                    "[times]\nobservation=60\nterminated=1800",
                    {.observation = {60}, .terminated = 1800, .current_section = "times"}},
        LenientCase{"LastTextLineWithoutLineEndIsApplied",
                    "[kafka]\nbrokers=host:1",
                    {.brokers = "host:1", .current_section = "kafka"}},
        LenientCase{"LastLineWithoutValueIsDropped",
                    "[kafka]\nbrokers=b\n[topic]\nin=",
                    {.brokers = "b", .current_section = "topic"}},
        LenientCase{"LastLineWithoutEqualsIsDropped",
                    "[kafka]\nbrokers=b\n[topic]\nin",
                    {.brokers = "b", .current_section = "topic"}},
        LenientCase{"LineWithoutEqualsRunsIntoTheNext",
                    "[topic]\nin\nout_series=s\nout_properties=p\n",
                    {.out_properties = "p", .current_section = "topic"}},
        LenientCase{"EmptyValueTakesTheNextLinesFirstWord",
                    "[topic]\nin=\nout_series=s and more\nout_properties=p\n",
                    {.in = "out_series=s", .out_properties = "p", .current_section = "topic"}},
        LenientCase{"OnlyTheFirstWordIsTheValue",
                    "[times]\nterminated=1800 seconds, as agreed\n",
                    {.terminated = 1800, .current_section = "times"}},
        LenientCase{"SectionsContinueAndEarlySettingsAreSkipped",
                    "brokers=early\n[kafka]\nbrokers=b\n[topic]\nin=t\n[kafka]\nbrokers=c\n",
                    {.brokers = "c", .in = "t", .current_section = "kafka"}},
        LenientCase{"RepeatedWindowIsKeptTwice",
                    "[times]\nobservation=600\nobservation=600\nobservation=300\n",
                    {.observation = {600, 600, 300}, .current_section = "times"}},
        LenientCase{"UnknownSectionsAndKeysAreSkipped",
                    "[other]\nbrokers=x\n[kafka]\nbroker=y\nBrokers=z\n[Kafka]\nbrokers=w\n[topic]\nin=t\n",
                    {.in = "t", .current_section = "topic"}},
        LenientCase{"SectionNameMayHoldBlanks",
                    "[consumer Config]\ngroup_id=g\n[consumerConfig]  trailing words\noffset_reset=latest\n",
                    {.offset_reset = "latest", .current_section = "consumerConfig"}},
        LenientCase{"LastRepeatWins",
                    "[cascade]\nmin_cascade_size=3\nmin_cascade_size=5\n[consumerConfig]\ngroup_id=a\ngroup_id=b\n",
                    {.min_cascade_size = 5, .group_id = "b", .current_section = "consumerConfig"}},
        LenientCase{"CommentsAndBlankLinesAnywhere",
                    "\n\n# a\n   # b\n[kafka]\n# c [not a section]\n\n\tbrokers=b\n#end",
                    {.brokers = "b", .current_section = "kafka"}},
        LenientCase{"EmptyFile", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The text added first still belongs to [consumerConfig], where session.timeout.ms passes as a
// client option because of its dots. In [producerConfig] even a key without a dot, anything,
// passes without a warning.
TEST_F(ConfigFiles, ACleanFileGivesNoWarning) {
  const std::string with_everything = full_file +
                                      "session.timeout.ms=6000\n[producerConfig]\nlinger.ms=5\nanything=1\n"
                                      "[processing]\nguarantee=exactly_once\n[report]\ninterval=0\n[output]\n"
                                      "format=json\n";
  EXPECT_EQ(collector(write(with_everything)).warnings, std::vector<std::string>{});
}

// What the lenient reading skips or reads otherwise than written is said, with the line; the
// reading itself is as before (see LenientReading).
struct WarningCase {
  // Also the end of the test's name, under the same limits as in LenientCase.
  const char* name;
  std::string text;
  std::vector<std::string> expected;  // "P" stands for the quoted path
};

class ReaderWarnings : public ConfigFiles, public ::testing::WithParamInterface<WarningCase> {};

// The whole list is compared, so an extra warning, a lost one or a changed order fails the case
// just as a different wording does.
TEST_P(ReaderWarnings, NameTheLineAndWhatHappened) {
  const std::string path = write(GetParam().text);
  std::vector<std::string> expected;
  // Each warning is taken by value because the parameter is constant and the text is changed. Only
  // its first character is replaced, so every expected text has to begin with P; any later P, as
  // in PWNED, is left alone.
  for (std::string warning : GetParam().expected) expected.push_back(warning.replace(0, 1, "\"" + path + "\""));
  EXPECT_EQ(collector(path).warnings, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderWarnings,
    ::testing::Values(
        WarningCase{"MistypedKeyWithItsNearestKnownKey",
                    "[times]\nobsevation=600\nterminated=1800\n",
                    {"P line 2: unknown key \"obsevation\" in [times] skipped (did you mean \"observation\"?)"}},
        WarningCase{"UnknownKeyWithNothingClose",
                    "[cascade]\ncolour=blue\n",
                    {"P line 2: unknown key \"colour\" in [cascade] skipped"}},
        WarningCase{"NumberWithTrailingText",
                    "[times]\nterminated=30min\nobservation=600s\n",
                    {"P line 2: terminated=30min read as 30 (\"min\" ignored)",
                     "P line 3: observation=600s read as 600 (\"s\" ignored)"}},
        WarningCase{"NumberWithASign",
                    "[cascade]\nmin_cascade_size=-5\n[times]\nterminated=+7\nobservation=0600\n",
                    {"P line 2: min_cascade_size=-5 read as 18446744073709551611",
                     "P line 4: terminated=+7 read as 7"}},
        WarningCase{"BadNumberStopsTheReading",
                    "[kafka]\nbrokers=b\n[times]\nobservation=60\nterminated=abc\nobservation=120\n[topic]\nin=t\n",
                    {"P line 5: \"terminated=abc\": \"abc\" is not a whole number; reading stopped there, ignoring "
                     "that line and the 3 after it"}},
        WarningCase{"OverflowStopsTheReading",
                    "[cascade]\nmin_cascade_size=99999999999999999999999\n[kafka]\nbrokers=b",
                    {"P line 2: \"min_cascade_size=99999999999999999999999\": \"99999999999999999999999\" does not "
                     "fit 64 bits; reading stopped there, ignoring that line and the 2 after it"}},
        WarningCase{"BadNumberOnTheLastLine",
                    "[times]\nterminated=soon",
                    {"P line 2: \"terminated=soon\": \"soon\" is not a whole number; reading stopped there, "
                     "ignoring that line"}},
        WarningCase{"KeyBeforeAnySection",
                    "# settings\nbrokers=early\n[kafka]\nbrokers=b\n",
                    {"P line 2: key \"brokers\" skipped: it comes before any [section] line"}},
        WarningCase{"KeyOfAnUnknownSection",
                    "[Kafka]\nbrokers=w\n[other]\nx=1\n",
                    {"P line 2: key \"brokers\" skipped: the collector reads no section [Kafka] (did you mean "
                     "[kafka]?)",
                     "P line 4: key \"x\" skipped: the collector reads no section [other]"}},
        WarningCase{"BlankBeforeEquals",
                    "[kafka]\nbrokers = host\n",
                    {"P line 2: unknown key \"brokers \" in [kafka] skipped (did you mean \"brokers\"?)"}},
        WarningCase{"LineWithoutEqualsRunsIntoTheNext",
                    "[topic]\nin\nout_series=s\n",
                    {"P line 2: unknown key \"in\\nout_series\" in [topic] skipped; a line without \"=\" runs on "
                     "into the next one"}},
        WarningCase{"ConsumerKeyWithoutADot",
                    "[consumerConfig]\ngrup_id=g\nsession_timeout_ms=6000\nsession.timeout.ms=6000\n",
                    {"P line 2: unknown key \"grup_id\" in [consumerConfig] skipped (did you mean \"group_id\"?)",
                     "P line 3: unknown key \"session_timeout_ms\" in [consumerConfig] skipped (client options have "
                     "a dot in their name)"}},
        WarningCase{"CheckedSectionsKeepTheirUnknownKeysForTheRefusal",
                    "[processing]\ngaurantee=x\n[report]\nintervall=1\n[output]\nfromat=json\n",
                    {}},
        WarningCase{"LastLineWithoutEquals",
                    "[kafka]\nbrokers=b\n[topic]\nin",
                    {"P line 4: \"in\" is not a complete key=value setting before the end of the file; ignored"}},
        WarningCase{"LastLineWithoutValue",
                    "[kafka]\nbrokers=b\n[topic]\n  in=  \n\n",
                    {"P line 4: \"in=\" is not a complete key=value setting before the end of the file; ignored"}},
        WarningCase{"ControlCharactersAreShownEscaped",
                    "[kafka]\nbro\tkers\x01=b\n",
                    {"P line 2: unknown key \"bro\\tkers\\x01\" in [kafka] skipped (did you mean \"brokers\"?)"}},
        // A terminal would run the escape sequences of the file's text, C1 controls included, and
        // take a byte that is not UTF-8 as the start of one: all of them are shown escaped.
        WarningCase{"EscapeSequencesInANumberAreShownEscaped",
                    "[times]\nterminated=5\x1b]0;PWNED\x07\x1b[2J\n",
                    {"P line 2: terminated=5\\x1b]0;PWNED\\x07\\x1b[2J read as 5 (\"\\x1b]0;PWNED\\x07\\x1b[2J\" "
                     "ignored)"}},
        WarningCase{"C1ControlsAndBytesThatAreNotUtf8AreShownEscaped",
                    "[topic]\nout\xc2\x9b" "2J\x9b\xff=s\n[k\xc2\x85\xc3\xa9]\nx=1\n",
                    {"P line 2: unknown key \"out\\u009b2J\\x9b\\xff\" in [topic] skipped",
                     "P line 4: key \"x\" skipped: the collector reads no section [k\\u0085\xc3\xa9]"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFiles, MissingFileIsNamed) {
  const auto path = (folder / "absent.ini").string();
  try {
    // Braces are needed: with parentheses, this statement would declare a variable named path
    // instead of reading the file.
    collector{path};
    // Reached only when the constructor returned normally. An exception of another type is not
    // caught here, and the test framework reports it as a failure.
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open \"" + path + "\" for reading parameters.");
  }
}

TEST_F(ConfigFiles, CompleteFileIsAccepted) {
  const auto path = write(full_file);
  // The record does not supply the file's name for the message, so the path is passed a second
  // time.
  EXPECT_NO_THROW(require_complete(collector(path), path));
}

// The first case sets nothing, so its list shows all that is required: the observation windows,
// offset_reset and group_id are not in it and may be left out. The last case sets terminated and
// min_cascade_size to 0 and is told only about out_series, because a zero counts as set. The
// settings are listed in a fixed order, which the comparison relies on.
TEST_F(ConfigFiles, IncompleteFileNamesEveryMissingSetting) {
  struct Case {
    std::string text;
    std::string missing;
  } const cases[] = {
      {"", "[kafka] brokers, [topic] in, [topic] out_series, [topic] out_properties, [times] terminated, "
           "[cascade] min_cascade_size"},
      {"[kafka]\nbrokers=b\n[topic]\nin=i\nout_series=s\nout_properties=p\n[times]\nobservation=6\n",
       "[times] terminated, [cascade] min_cascade_size"},
      {"[kafka]\nbrokers=b\n[topic]\nin=i\nout_properties=p\n[times]\nterminated=0\n[cascade]\n"
       "min_cascade_size=0\n",
       "[topic] out_series"},
  };
  for (const auto& c : cases) {
    // Every round overwrites the same collector.ini, so each case must be read before the next one
    // is written.
    const auto path = write(c.text);
    try {
      require_complete(collector(path), path);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const std::runtime_error& error) {
      // The full message is compared, which shows that all missing settings are named at once and
      // not just the first one found.
      EXPECT_EQ(std::string(error.what()), "Configuration file \"" + path + "\" does not set " + c.missing + ".");
    }
  }
}

}  // namespace
}  // namespace virelle::params
