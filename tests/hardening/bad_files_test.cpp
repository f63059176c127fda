// Both programs given files that are empty, binary, or not files at all (a folder), in every place a
// file is named: what each says and how it ends. No broker is needed: every run ends before it
// would send anything, or has nothing to send.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace virelle {
namespace {

using test_support::run_command;
using test_support::TempDir;

const std::string generator_program = VIRELLE_GENERATOR_PATH;
const std::string collector_program = VIRELLE_COLLECTOR_PATH;

// Bytes that are no text: a first line with one comma (so a tweets header passes as two columns)
// and a NUL byte, then a line that starts with a byte no number starts with.
const std::string binary_bytes = std::string("\x01\x02,\xff\x00\x03\n\x80\x81\xfe\x07\n", 12);

class BadFiles : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string folder = dir.file("a-folder");
  const std::string tweets = dir.write("tweets.csv", "time,magnitude,info\n0,1,a\n10,2,b\n");
  const std::string cascades = dir.write("cascades.csv", "first,last\n1,2\n");

  void SetUp() override { std::filesystem::create_directory(folder); }

  // A parameter file over the given data files; nothing can be delivered (port 1), and with no
  // cascade nothing needs to be.
  std::string params(const std::string& tweets_path, const std::string& cascades_path,
                     const std::string& tweets_index = "", const std::string& name = "generator.params") const {
    return dir.write(name, "tweets_path " + tweets_path + "\ncascades_path " + cascades_path +
                                             "\ntweets_index_path " +
                                             (tweets_index.empty() ? dir.file("tweets.idx") : tweets_index) +
                                             "\ncascades_index_path " + dir.file("cascades.idx") +
                                             "\ntime_acceleration_factor 1e9\nkafka_brokers 127.0.0.1:1\n");
  }
};

TEST_F(BadFiles, GeneratorNamesWhatIsWrongWithEachDataFile) {
  const std::string empty = dir.write("empty.csv", "");
  const std::string binary = dir.write("binary.csv", binary_bytes);
  const struct {
    const char* what;
    std::string tweets_path, cascades_path, tweets_index, error;
  } cases[] = {
      {"empty tweets file", empty, cascades, "", "Expecting 1 or 2 ',' in data file (data file \"" + empty + "\", line 1)"},
      {"binary tweets file", binary, cascades, "",
       "Expected a number for the tweet time but got \"\\x80\" (data file \"" + binary + "\", record 0)"},
      {"folder as tweets file", folder, cascades, "", "Data file \"" + folder + "\" failed to open: Is a directory"},
      {"binary cascades file", tweets, binary, "",
       "Expected an unsigned integer for the cascade's first tweet position but got \"\\x80\" (data file \"" +
           binary + "\", record 0)"},
      {"folder as cascades file", tweets, folder, "", "Data file \"" + folder + "\" failed to open: Is a directory"},
      {"folder as tweets index", tweets, cascades, folder,
       "Index file \"" + folder + "\" could not be put in place: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = run_command({generator_program, params(c.tweets_path, c.cascades_path, c.tweets_index)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "generator: " + c.error + "\n");
    EXPECT_EQ(run.output.find("Dataset files read"), std::string::npos);
    // A failed index build leaves nothing beside the index path.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
    std::filesystem::remove(dir.file("tweets.idx"));
    std::filesystem::remove(dir.file("cascades.idx"));
  }
}

TEST_F(BadFiles, GeneratorWithAnEmptyOrHeaderOnlyCascadesFileReplaysNothing) {
  for (const std::string content : {"", "first,last\n", "first,last\n\n  \n"}) {
    SCOPED_TRACE("cascades file \"" + content + "\"");
    const auto run = run_command({generator_program, params(tweets, dir.write("few.csv", content))});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.output.find("Dataset files read\n"), std::string::npos);
    std::filesystem::remove(dir.file("cascades.idx"));
  }
}

TEST_F(BadFiles, GeneratorParameterFileThatIsEmptyBinaryOrAFolder) {
  const struct {
    const char* what;
    std::string path, error;
  } cases[] = {
      // Every parameter keeps its default: the data paths are empty.
      {"empty", dir.write("empty.params", ""), "Data file \"\" failed to open: No such file or directory"},
      // The first token is the bad keyword, shown escaped, its NUL byte included.
      {"binary", dir.write("binary.params", binary_bytes),
       "bad keyword found: \\x01\\x02,\\xff\\x00\\x03 (parameter file \"" + dir.file("binary.params") + "\", line 1)"},
      // A folder opens but reads as nothing, like an empty file.
      {"folder", folder, "Data file \"\" failed to open: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = run_command({generator_program, c.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "generator: " + c.error + "\n");
  }
}

TEST_F(BadFiles, CollectorConfigurationThatIsEmptyBinaryOrAFolderIsRefusedBeforeConnecting) {
  const std::string binary = dir.write("binary.ini", binary_bytes);
  // The binary file holds no "=": the reader says it skipped it all, then the collector refuses.
  const std::string binary_warning = "collector: warning: \"" + binary +
                                     "\" line 1: \"\\x01\\x02,\\xff\\x00\\x03\\n\\x80\\x81\\xfe\\x07\" is not a "
                                     "complete key=value setting before the end of the file; ignored\n";
  const struct {
    std::string path, warnings;
  } cases[] = {{dir.write("empty.ini", ""), ""}, {binary, binary_warning}, {folder, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto run = run_command({collector_program, c.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, c.warnings + collector_program + ": Configuration file \"" + c.path +
                              "\" does not set [kafka] brokers, [topic] in, [topic] out_series, "
                              "[topic] out_properties, [times] terminated, [cascade] min_cascade_size.\n");
    EXPECT_EQ(run.output, "");
  }
}

// Escape sequences in every file the programs read, and in the names of those files: standard error
// and standard output show them escaped and hold no control character but their line ends, no C1
// control and no byte outside UTF-8 (here: nothing but ASCII), so that nothing in a file can act on
// the terminal.
TEST_F(BadFiles, WhatTheFilesHoldReachesTheTerminalEscaped) {
  const std::string escape = "\x1b]0;PWNED\x07\x1b[2J\xc2\x9b" "1A\x9b\xff";
  const std::string shown = "\\x1b]0;PWNED\\x07\\x1b[2J\\u009b1A\\x9b\\xff";
  // A section name ends at the first "]".
  const std::string section_escape = "\x1b[2J\xc2\x9b" "1A\x9b\xff";
  const std::string section_shown = "\\x1b[2J\\u009b1A\\x9b\\xff";
  const std::string odd_folder = dir.file("in" + escape);
  std::filesystem::create_directory(odd_folder);
  const std::string odd_tweets = odd_folder + "/tweets.csv";
  std::filesystem::copy_file(tweets, odd_tweets);
  const std::string config_start = "[kafka]\nbrokers=b:1\n[topic]\nin=i\nout_series=s\nout_properties=p\n";
  const struct {
    const char* what;
    std::string program, file, shown;
  } cases[] = {
      {"collector: a number", collector_program, dir.write("number.ini", "[times]\nterminated=5" + escape + "\n"),
       "terminated=5" + shown + " read as 5"},
      {"collector: a section and a key", collector_program,
       dir.write("section.ini", "[k" + section_escape + "]\nx" + escape + "=1\n"),
       "key \"x" + shown + "\" skipped: the collector reads no section [k" + section_shown + "]"},
      {"collector: a [processing] value", collector_program,
       dir.write("processing.ini", config_start + "[times]\nterminated=5\n[cascade]\nmin_cascade_size=1\n"
                                                  "[processing]\nguarantee=g" + escape + "\n"),
       "[processing] guarantee=g" + shown + ": expected at_least_once or exactly_once."},
      {"collector: a client option", collector_program,
       dir.write("option.ini", config_start + "[times]\nterminated=5\n[cascade]\nmin_cascade_size=1\n"
                                              "[producerConfig]\nno.such" + escape + "=hunter2\n"),
       "key \"no.such" + shown + "\": the Kafka client refuses it: No such configuration property: \"no.such" + shown +
           "\""},
      {"collector: the file's name", collector_program, odd_folder + "/missing.ini",
       "Cannot open \"" + dir.file("in" + shown) + "/missing.ini\" for reading parameters."},
      {"generator: a keyword", generator_program,
       dir.write("keyword.params", "number_of_threads 1\nx" + escape + " 1\n"),
       "generator: bad keyword found: x" + shown + " (parameter file \""},
      {"generator: a value", generator_program,
       dir.write("value.params", "number_of_threads n" + escape + "\n"),
       "\"number_of_threads n" + shown + "\": the value cannot be converted"},
      {"generator: a record", generator_program,
       params(dir.write("bad-tweets.csv", "time,magnitude,info\n" + escape + ",1,a\n"), cascades, "",
              "record.params"),
       "Expected a number for the tweet time but got \"\\x1b\""},
      {"generator: a data file's name", generator_program, params(odd_folder + "/none.csv", cascades),
       "generator: Data file \"" + dir.file("in" + shown) + "/none.csv\" failed to open: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = run_command({c.program, c.file});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find(c.shown), std::string::npos) << run.errors;
    // The parameter listing on standard output quotes the file too.
    for (const std::string& text : {run.errors, run.output}) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        EXPECT_TRUE((byte >= 0x20 && byte < 0x7f) || byte == '\n') << "byte " << i << " of " << text;
      }
    }
    std::filesystem::remove(dir.file("tweets.idx"));
    std::filesystem::remove(dir.file("cascades.idx"));
  }
}

}  // namespace
}  // namespace virelle
