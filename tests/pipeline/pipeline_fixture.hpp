// Pieces of the end-to-end runs: a synthesized data set, the two programs' settings files, and an
// independent reading of topics with kcat.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/pipeline/reference_collector.hpp"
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

}  // namespace virelle::pipeline_test
