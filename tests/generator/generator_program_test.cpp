// The generator program up to the start of the replay: usage line, parameters printout, index files written by the
// main thread, "Dataset files read", and errors reported on the standard error with a failure status.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "generator/params.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>

namespace virelle {
namespace {

using test_support::CommandResult;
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

  // Runs the generator in the fixture's folder, where the default index files go.
  CommandResult run(const std::vector<std::string>& args) { return run_in(dir, args); }

  static CommandResult run_in(const TempDir& folder, const std::vector<std::string>& args) {
    std::vector<std::string> command{generator_program};
    command.insert(command.end(), args.begin(), args.end());
    test_support::CommandOptions options;
    options.working_dir = folder.path().string();
    options.timeout = std::chrono::seconds(120);
    return test_support::run_command(command, options);
  }

  static std::string printout_of(const std::string& params_path) {
    std::ostringstream out;
    out << Params(params_path);
    return out.str();
  }
};

TEST_F(GeneratorProgramTest, WrongArgumentCountPrintsTheUsageLine) {
  const std::vector<std::vector<std::string>> argument_lists = {{}, {"a.params", "b.params"}, {"x", "y", "z"}};
  for (const auto& args : argument_lists) {
    const CommandResult result = run(args);
    EXPECT_EQ(result.status, 0) << args.size() << " arguments";
    EXPECT_EQ(result.output, "Usage : " + generator_program + " params_file\n");
    EXPECT_EQ(result.errors, "");
  }
}

TEST_F(GeneratorProgramTest, WithoutWorkersItPreparesTheReplayAndStops) {
  const std::string params_path = write_params("cascades_cache_page_size 2\n");
  const CommandResult result = run({params_path});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(result.output, printout_of(params_path) + "\n\n\nDataset files read\n");
  EXPECT_NE(result.output.find("  number_of_threads               = 0\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(dir.file("tweets.idx")), 4u * 16u);
  EXPECT_EQ(std::filesystem::file_size(dir.file("cascades.idx")), 5u * 16u);
}

TEST_F(GeneratorProgramTest, ExistingIndexFilesThatFitTheirDataAreUsedAsFound) {
  const std::string params_path = write_params("");
  ASSERT_EQ(run({params_path}).status, 0);
  const std::string tweets_bytes = read_file(dir.file("tweets.idx"));
  const std::string cascades_bytes = read_file(dir.file("cascades.idx"));
  const auto inode = [](const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  };
  const auto tweets_inode = inode(dir.file("tweets.idx"));
  const auto cascades_inode = inode(dir.file("cascades.idx"));

  const CommandResult again = run({params_path});
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(again.errors, "");
  EXPECT_EQ(again.output, printout_of(params_path) + "\n\n\nDataset files read\n");
  // A rebuilt index would be a new file renamed into place.
  EXPECT_EQ(inode(dir.file("tweets.idx")), tweets_inode);
  EXPECT_EQ(inode(dir.file("cascades.idx")), cascades_inode);
  EXPECT_EQ(read_file(dir.file("tweets.idx")), tweets_bytes);
  EXPECT_EQ(read_file(dir.file("cascades.idx")), cascades_bytes);
}

// The default index paths are in the working folder: a second data set replayed from the same folder meets the
// first one's index files, and a data file changed since its index was written meets a stale one. Either way the
// index is written again, with a line that says so, and the run goes on with the right records.
TEST_F(GeneratorProgramTest, IndexFilesThatDoNotFitTheirDataAreRebuilt) {
  struct Case {
    const char* what;
    std::string tweets, cascades;
    bool age_data;  // the new data files are older than the index files (else newer)
    std::string tweets_reason, cascades_reason;  // empty: that index fits
  };
  const Case cases[] = {
      {"data files changed since", "time,magnitude,info\n0,1,aa\n1,2,bb\n2,3,cc\n3,4,dd\n",
       "first,last\n1,2\n3,3\n4,4\n2,4\n1,1\n", false, "it was written before the data file's last change",
       "it was written before the data file's last change"},
      {"another, older data set", "time,magnitude,info\n0,1,a longer message\n1,2,b\n2,3,c\n3,4,d\n5,5,e\n",
       "first,last\n1,2\n3,5\n", true, "its entries do not stand at the starts of the data file's records",
       "its last entry lies beyond the end of the data file"},
      {"a longer data set that begins the same", "time,magnitude,info\n0,1,a\n1,2,b\n2,3,c\n3,4,d\n4,4,e\n",
       "first,last\n1,2\n3,3\n4,4\n2,4\n1,1\n5,5\n", true, "the data file holds records past its last entry",
       "the data file holds records past its last entry"},
  };
  const std::string params_path = write_params("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("tweets.csv", "time,magnitude,info\n0,1,a\n1,2,b\n2,3,c\n3,4,d\n");
    dir.write("cascades.csv", "first,last\n1,2\n3,3\n4,4\n2,4\n1,1\n");
    std::filesystem::remove(dir.file("tweets.idx"));
    std::filesystem::remove(dir.file("cascades.idx"));
    ASSERT_EQ(run({params_path}).status, 0);
    const auto indexed_at = std::filesystem::last_write_time(dir.file("tweets.idx"));

    dir.write("tweets.csv", c.tweets);
    dir.write("cascades.csv", c.cascades);
    // Set explicitly: file times are coarser than the time this test takes. Data files changed after their index
    // was written get the index written an hour earlier instead of a time in the future (which would make the age
    // of the index meaningless, see DataFilesChangedInTheFutureAreJudgedByTheirContentOnce).
    const auto data_time = c.age_data ? indexed_at - std::chrono::hours(24) : indexed_at;
    std::filesystem::last_write_time(tweets_path, data_time);
    std::filesystem::last_write_time(cascades_path, data_time);
    if (!c.age_data) {
      std::filesystem::last_write_time(dir.file("tweets.idx"), indexed_at - std::chrono::hours(1));
      std::filesystem::last_write_time(dir.file("cascades.idx"), indexed_at - std::chrono::hours(1));
    }
    const CommandResult result = run({params_path});
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, printout_of(params_path) + "\n\n\nDataset files read\n");
    std::string expected_err;
    const auto line = [](const std::string& index, const std::string& data, const std::string& reason) {
      return "generator: index file \"" + index + "\" does not fit data file \"" + data + "\" (" + reason +
             "); rebuilding it\n";
    };
    if (!c.tweets_reason.empty()) expected_err += line("tweets.idx", tweets_path, c.tweets_reason);
    if (!c.cascades_reason.empty()) expected_err += line("cascades.idx", cascades_path, c.cascades_reason);
    EXPECT_EQ(result.errors, expected_err);

    // The rebuilt index files are those of a first run on the new data.
    const TempDir fresh;
    const std::string fresh_params =
        fresh.write("p", "tweets_path " + tweets_path + "\ncascades_path " + cascades_path + "\ntweets_index_path " +
                             fresh.file("t.idx") + "\ncascades_index_path " + fresh.file("c.idx") +
                             "\nnumber_of_threads 0\n");
    ASSERT_EQ(run_in(dir, {fresh_params}).status, 0);
    EXPECT_EQ(read_file(dir.file("tweets.idx")), read_file(fresh.file("t.idx")));
    EXPECT_EQ(read_file(dir.file("cascades.idx")), read_file(fresh.file("c.idx")));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

// Data files copied with their times from a host whose clock runs ahead were last changed in the future: an index
// written now would always look older than them and be rebuilt on every run until the clock catches up. Their
// indexes are judged by their content alone, with one warning per data file and run; an index that does not fit its
// data is still rebuilt.
TEST_F(GeneratorProgramTest, DataFilesChangedInTheFutureAreJudgedByTheirContentOnce) {
  const std::string params_path = write_params("");
  const auto ahead = std::filesystem::file_time_type::clock::now() + std::chrono::hours(50);
  std::filesystem::last_write_time(tweets_path, ahead);
  std::filesystem::last_write_time(cascades_path, ahead);
  const auto warning = [](const std::string& data, const std::string& index) {
    return "generator: warning: data file \"" + data + "\" was last modified 2 d 02 h in the future (copied from a "
           "host whose clock runs ahead?): its index file \"" + index + "\" is checked by its content alone\n";
  };
  const auto inode = [](const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  };

  const CommandResult first = run({params_path});
  ASSERT_EQ(first.status, 0) << first.errors;
  EXPECT_EQ(first.errors, "") << "no index to judge yet";
  const auto tweets_inode = inode(dir.file("tweets.idx"));
  const std::string tweets_bytes = read_file(dir.file("tweets.idx"));

  for (int run_number = 2; run_number <= 3; ++run_number) {
    SCOPED_TRACE("run " + std::to_string(run_number));
    const CommandResult again = run({params_path});
    EXPECT_EQ(again.status, 0) << again.errors;
    EXPECT_EQ(again.output, printout_of(params_path) + "\n\n\nDataset files read\n");
    EXPECT_EQ(again.errors, warning(tweets_path, "tweets.idx") + warning(cascades_path, "cascades.idx"));
    EXPECT_EQ(inode(dir.file("tweets.idx")), tweets_inode) << "rebuilt";
    EXPECT_EQ(read_file(dir.file("tweets.idx")), tweets_bytes);
  }

  // Content that no longer fits is found all the same.
  dir.write("tweets.csv", "time,magnitude,info\n0,1,a longer message\n1,2,b\n2,3,c\n3,4,d\n");
  std::filesystem::last_write_time(tweets_path, ahead);
  const CommandResult changed = run({params_path});
  EXPECT_EQ(changed.status, 0) << changed.errors;
  EXPECT_EQ(changed.errors, warning(tweets_path, "tweets.idx") + "generator: index file \"tweets.idx\" does not fit "
                            "data file \"" + tweets_path + "\" (its entries do not stand at the starts of the data "
                            "file's records); rebuilding it\n" + warning(cascades_path, "cascades.idx"));
  EXPECT_NE(inode(dir.file("tweets.idx")), tweets_inode);
}

// A cascade that names tweets past the end of the tweets file is refused before anything is sent, naming both
// files, the line, the position and the number of tweets.
TEST_F(GeneratorProgramTest, ACascadePastTheTweetsFileIsRefusedBeforeTheReplay) {
  dir.write("cascades.csv", "first,last\n1,2\n\n3,3\n  2,5\n4,4\n");
  const std::string params_path = write_params("number_of_threads 2\nkafka_brokers 127.0.0.1:1\n");
  const CommandResult result = run({params_path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, printout_of(params_path) + "\n\n\n");
  EXPECT_EQ(result.errors, "generator: Cascade 2,5 on line 5 of cascades file \"" + cascades_path +
                            "\" ends at tweet position 5, but tweets file \"" + tweets_path + "\" holds 4 tweets\n");
}

TEST_F(GeneratorProgramTest, MissingParameterFileIsAnError) {
  const std::string missing = dir.file("missing.params");
  const CommandResult result = run({missing});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "generator: Cannot open param file " + missing + ": No such file or directory\n");
}

TEST_F(GeneratorProgramTest, BadKeywordIsAnError) {
  const CommandResult result = run({dir.write("bad.params", "number_of_threads 0\nNumber_of_threads 2\n")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "generator: bad keyword found: Number_of_threads (parameter file \"" + dir.file("bad.params") +
                           "\", line 2; did you mean \"number_of_threads\"?)\n");
}

// The lenient reading goes on as before, but says where it stopped, so that a typo does not silently drop the
// settings after it.
TEST_F(GeneratorProgramTest, AValueThatCannotBeConvertedIsNamedWithItsLine) {
  const std::string params_path = write_params("max_number_of_cascades lots\nkafka_topic never-read\n");
  const CommandResult result = run({params_path});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, printout_of(params_path) + "\n\n\nDataset files read\n");
  EXPECT_NE(result.output.find("  kafka_topic                     = tweets\n"), std::string::npos);
  EXPECT_EQ(result.errors, "generator: warning: parameter file \"" + params_path +
                            "\", line 5: \"max_number_of_cascades lots\": the value cannot be converted; reading "
                            "stopped there, so the settings after it are not applied\n");
}

// A count written with a minus sign would wrap around (number_of_threads -1 starting 4294967295 workers): refused
// before anything is printed or read, naming the file, the line, the keyword and the value.
TEST_F(GeneratorProgramTest, ANegativeCountIsRefusedNamingTheKeyword) {
  const std::string params_path = write_params("number_of_threads -1\nkafka_brokers 127.0.0.1:1\n");
  const CommandResult result = run({params_path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "generator: parameter file \"" + params_path + "\", line 5: \"number_of_threads -1\": a "
                           "negative value for a count; number_of_threads takes a whole number from 0 to 4294967295\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("tweets.idx")));
}

TEST_F(GeneratorProgramTest, DataFileErrorsEndTheRunAfterThePrintout) {
  const std::string params_path = write_params("");
  const std::string printout = printout_of(params_path) + "\n\n\n";

  std::filesystem::rename(tweets_path, dir.file("elsewhere.csv"));
  CommandResult result = run({params_path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, printout);
  EXPECT_EQ(result.errors, "generator: Data file \"" + tweets_path + "\" failed to open: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("tweets.idx")));

  std::filesystem::rename(dir.file("elsewhere.csv"), tweets_path);
  dir.write("cascades.csv", "first,last\n1,2\n3,2\n");
  result = run({params_path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, printout);
  EXPECT_EQ(result.errors, "generator: Invalid cascade 3,2: expected 1-based tweet positions first <= last, from 1 to "
                        "2147483647 (data file \"" + cascades_path + "\", record 1)\n");
  EXPECT_TRUE(std::filesystem::exists(dir.file("tweets.idx")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("cascades.idx")));
}

// The collector holds times up to 2^53 - 1 s: a tweet beyond it, or start offsets that reach beyond it, are refused
// before anything is sent rather than dropped by the collector.
TEST_F(GeneratorProgramTest, TimesThatTheCollectorCannotHoldAreRefusedBeforeTheReplay) {
  const std::string beyond = "2^53 - 1 (9007199254740991)";
  dir.write("tweets.csv", "time,magnitude,info\n0,1,a\n9007199254740992,2,b\n");
  std::string params_path = write_params("");
  CommandResult result = run({params_path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, printout_of(params_path) + "\n\n\n");
  EXPECT_EQ(result.errors, "generator: Tweet time 9007199254740992 gives 9007199254740992 seconds with "
                           "seconds_per_time_unit 1: expected a time in seconds from 0 to " + beyond +
                           ", the largest the collector holds (data file \"" + tweets_path + "\", record 1)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("tweets.idx")));

  dir.write("tweets.csv", "time,magnitude,info\n0,1,a\n9007199254740991,2,b\n3,4,d\n4,5,e\n");
  params_path = write_params("cascade_random_start_time_range 1e300\n");
  result = run({params_path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, printout_of(params_path) + "\n\n\n");
  EXPECT_EQ(result.errors, "generator: cascade_random_start_time_range 1e+300 gives start offsets of up to "
                           "18446744073709551615 s, beyond " + beyond + " s, the largest simulated time the collector "
                           "holds\n");

  params_path = write_params("");
  result = run({params_path});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output, printout_of(params_path) + "\n\n\nDataset files read\n") << "2^53 - 1 itself is taken";
}

TEST_F(GeneratorProgramTest, ZeroPacketSizeIsRefusedByName) {
  const std::string params_path = write_params("cascades_cache_page_size 0\n");
  const CommandResult result = run({params_path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, printout_of(params_path) + "\n\n\nDataset files read\n");
  EXPECT_EQ(result.errors, "generator: cascades_cache_page_size is 0: the cascades are shuffled by packets of that "
                        "size, which must be at least 1\n");
}

}  // namespace
}  // namespace virelle
