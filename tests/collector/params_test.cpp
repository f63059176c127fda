// Reading the collector's configuration file.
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
    folder = fs::temp_directory_path() /
             ("collector-params-" + std::to_string(::getpid()) + "-" + info->name());
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string write(const std::string& text, const std::string& name = "collector.ini") {
    const auto path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path folder;
};

// Every field of the record, for comparing a whole reading at once.
struct Expected {
  std::string brokers{}, in{}, out_series{}, out_properties{};
  std::vector<double> observation{};
  std::optional<std::uint64_t> terminated{}, min_cascade_size{};
  std::string offset_reset{}, group_id{}, current_section{};
};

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
  expect_record(collector(write(full_file)),
                {"localhost:9092", "tweets", "cascade_series", "cascade_properties", {600, 1200}, 1800, 10,
                 "earliest", "collector-group", "consumerConfig"});
}

struct LenientCase {
  const char* name;
  std::string text;
  Expected expected;
};

class LenientReading : public ConfigFiles, public ::testing::WithParamInterface<LenientCase> {};

TEST_P(LenientReading, StoresWhatTheRulesKeep) {
  expect_record(collector(write(GetParam().text)), GetParam().expected);
}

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

TEST_F(ConfigFiles, MissingFileIsNamed) {
  const auto path = (folder / "absent.ini").string();
  try {
    collector{path};
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open \"" + path + "\" for reading parameters.");
  }
}

TEST_F(ConfigFiles, CompleteFileIsAccepted) {
  const auto path = write(full_file);
  EXPECT_NO_THROW(require_complete(collector(path), path));
}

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
    const auto path = write(c.text);
    try {
      require_complete(collector(path), path);
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Configuration file \"" + path + "\" does not set " + c.missing + ".");
    }
  }
}

}  // namespace
}  // namespace virelle::params
