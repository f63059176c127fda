// Pieces of the end-to-end runs: a synthesized data set, the two programs' settings files, and an
// independent reading of topics with kcat.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/pipeline/reference_collector.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/topic_io.hpp"

namespace virelle::pipeline_test {

inline const std::string generator_program = VIRELLE_GENERATOR_PATH;
inline const std::string collector_program = VIRELLE_COLLECTOR_PATH;
inline const std::string synth_program = VIRELLE_SYNTH_PATH;
inline const std::string kcat_program = VIRELLE_KCAT_PATH;

struct DataSetTweet {
  std::int64_t time = 0;  // seconds after the cascade's first tweet
  double magnitude = 0;
  std::string message;
};

// A data set as written on disk, read back line by line.
struct DataSet {
  std::string tweets_path;
  std::string cascades_path;
  std::vector<std::vector<DataSetTweet>> cascades;  // by record number in the cascades file
};

// Runs synth with `args` into `folder` and reads what it wrote. Throws std::runtime_error when
// synth fails or a line is not what synth writes.
DataSet synthesize(const std::string& folder, const std::vector<std::string>& args);

struct Topics {
  std::string input;
  std::string series;
  std::string sizes;
};

// The collector's configuration file for these topics and settings, consumer group `group`
// reading from the earliest offset.
std::string collector_config(const std::string& bootstrap, const Topics& topics, const CollectorSettings& settings,
                             const std::string& group);

struct ReplaySettings {
  unsigned workers = 1;
  unsigned cascades_in_flight = 8;
  double acceleration = 1000;
  double start_range_minutes = 120;  // cascade_random_start_time_range
};

// The generator's parameter file replaying `data` onto `topic`; its index files go to `folder`.
std::string generator_params(const DataSet& data, const std::string& folder, const std::string& bootstrap,
                             const std::string& topic, const ReplaySettings& replay);

// Every message of every partition of `topic`, read with kcat from the beginning to the current
// end, ordered by partition and then offset. Throws std::runtime_error when kcat fails or its
// output cannot be read.
std::vector<test_support::ConsumedMessage> kcat_read(const std::string& bootstrap, const std::string& topic);

// Runs the generator with `params_path` to its end, with a fixed seed so that a failing run can be
// repeated. Throws std::runtime_error with its standard error when it does not end with status 0.
void run_generator(const std::string& params_path, std::uint32_t seed);

// Windows of 5 and 20 minutes, a cascade is over after an hour without a retweet, and it is
// reported from 3 tweets on.
inline const CollectorSettings pipeline_settings{{300, 1200}, 3600, 3};

// synth's options for `cascades` cascades of 1 to 300 tweets, none lasting an hour (so none has a
// pause as long as the termination delay), with messages full of commas, quotes, braces and
// backslashes.
std::vector<std::string> pipeline_synth_args(int seed, int cascades);

std::size_t tweet_count(const DataSet& data);

// Stops a collector as a user would and checks that it ended cleanly, having skipped nothing.
void stop_collector(test_support::ChildProcess& collector, const std::string& name);

// Runs against the real broker of VIRELLE_KAFKA_BOOTSTRAP, skipped when it is not set.
class PipelineRun : public ::testing::Test {
 protected:
  void SetUp() override;

  // Fresh topics: the input with `partitions` partitions, the two outputs with one each.
  Topics fresh_topics(const std::string& stem, int partitions);

  // The collector's configuration for `topics` and pipeline_settings, followed by `extra` lines.
  std::string write_config(const std::string& name, const Topics& topics, const std::string& group,
                           const std::string& extra = "");

  std::string write_params(const DataSet& data, const std::string& topic, const ReplaySettings& replay);

  std::string bootstrap;
  test_support::TempDir dir;
};

}  // namespace virelle::pipeline_test
