// The generator program up to the start of the replay: usage line, parameters printout, index files written by the
// main thread, "Dataset files read", and errors reported on the standard error with a failure status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "generator/params.hpp"
#include "tests/generator/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace virelle {
namespace {

using testing::ProgramRun;
using testing::run_program;
using test_support::TempDir;

const std::string generator_program = VIRELLE_GENERATOR_PATH;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class GeneratorProgramTest : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string tweets_path = dir.write("tweets.csv", "time,magnitude,info\n0,1,a\n1,2,b\n2,3,c\n3,4,d\n");
  const std::string cascades_path = dir.write("cascades.csv", "first,last\n1,2\n3,3\n4,4\n2,4\n1,1\n");

  // A parameter file naming the fixture data set; the index files keep their default names, relative to the
  // folder the program runs in.
  std::string write_params(const std::string& extra) {
    return dir.write("generator.params", "# fixture\ntweets_path " + tweets_path + "\ncascades_path " +
                                             cascades_path + "\nnumber_of_threads 0\n" + extra);
  }

  ProgramRun run(const std::vector<std::string>& args) { return run_program(generator_program, args, dir.path()); }

  static std::string printout_of(const std::string& params_path) {
    std::ostringstream out;
    out << Params(params_path);
    return out.str();
  }
};

TEST_F(GeneratorProgramTest, WrongArgumentCountPrintsTheUsageLine) {
  const std::vector<std::vector<std::string>> argument_lists = {{}, {"a.params", "b.params"}, {"x", "y", "z"}};
  for (const auto& args : argument_lists) {
    const ProgramRun result = run(args);
    EXPECT_EQ(result.exit_status, 0) << args.size() << " arguments";
    EXPECT_EQ(result.out, "Usage : " + generator_program + " params_file\n");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(GeneratorProgramTest, WithoutWorkersItPreparesTheReplayAndStops) {
  const std::string params_path = write_params("cascades_cache_page_size 2\n");
  const ProgramRun result = run({params_path});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, printout_of(params_path) + "\n\n\nDataset files read\n");
  EXPECT_NE(result.out.find("  number_of_threads               = 0\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(dir.file("tweets.idx")), 4u * 16u);
  EXPECT_EQ(std::filesystem::file_size(dir.file("cascades.idx")), 5u * 16u);
}

TEST_F(GeneratorProgramTest, ExistingIndexFilesAreUsedAsFound) {
  const std::string params_path = write_params("");
  ASSERT_EQ(run({params_path}).exit_status, 0);
  const std::string tweets_index = read_file(dir.file("tweets.idx"));
  const std::string cascades_index = read_file(dir.file("cascades.idx"));
  // Data files that could no longer be indexed: the second run only opens the existing index files.
  dir.write("tweets.csv", "no commas in this header\n");
  dir.write("cascades.csv", "first,last\n0,0\n");
  const ProgramRun again = run({params_path});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out, printout_of(params_path) + "\n\n\nDataset files read\n");
  EXPECT_EQ(read_file(dir.file("tweets.idx")), tweets_index);
  EXPECT_EQ(read_file(dir.file("cascades.idx")), cascades_index);
}

TEST_F(GeneratorProgramTest, MissingParameterFileIsAnError) {
  const std::string missing = dir.file("missing.params");
  const ProgramRun result = run({missing});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "generator: Cannot open param file " + missing + "\n");
}

TEST_F(GeneratorProgramTest, BadKeywordIsAnError) {
  const ProgramRun result = run({dir.write("bad.params", "number_of_threads 0\nNumber_of_threads 2\n")});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "generator: bad keyword found: Number_of_threads\n");
}

// The lenient reading goes on as before, but says where it stopped, so that a typo does not silently drop the
// settings after it.
TEST_F(GeneratorProgramTest, AValueThatCannotBeConvertedIsNamedWithItsLine) {
  const std::string params_path = write_params("max_number_of_cascades lots\nkafka_topic never-read\n");
  const ProgramRun result = run({params_path});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, printout_of(params_path) + "\n\n\nDataset files read\n");
  EXPECT_NE(result.out.find("  kafka_topic                     = tweets\n"), std::string::npos);
  EXPECT_EQ(result.err, "generator: warning: parameter file \"" + params_path +
                            "\", line 5: \"max_number_of_cascades lots\": the value cannot be converted; reading "
                            "stopped there, so the settings after it are not applied\n");
}

TEST_F(GeneratorProgramTest, DataFileErrorsEndTheRunAfterThePrintout) {
  const std::string params_path = write_params("");
  const std::string printout = printout_of(params_path) + "\n\n\n";

  std::filesystem::rename(tweets_path, dir.file("elsewhere.csv"));
  ProgramRun result = run({params_path});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, printout);
  EXPECT_EQ(result.err, "generator: Data file \"" + tweets_path + "\" failed to open\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("tweets.idx")));

  std::filesystem::rename(dir.file("elsewhere.csv"), tweets_path);
  dir.write("cascades.csv", "first,last\n1,2\n3,2\n");
  result = run({params_path});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, printout);
  EXPECT_EQ(result.err, "generator: Invalid cascade 3,2: expected 1-based tweet positions first <= last, from 1 to "
                        "2147483647 (data file \"" + cascades_path + "\", record 1)\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("tweets.idx")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("cascades.idx")));
}

TEST_F(GeneratorProgramTest, ZeroPacketSizeIsRefusedByName) {
  const std::string params_path = write_params("cascades_cache_page_size 0\n");
  const ProgramRun result = run({params_path});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, printout_of(params_path) + "\n\n\nDataset files read\n");
  EXPECT_EQ(result.err, "generator: cascades_cache_page_size is 0: the cascades are shuffled by packets of that "
                        "size, which must be at least 1\n");
}

}  // namespace
}  // namespace virelle
