/*
 * Sets up end-to-end runs of the generator and the collector, and reads their results back. A run
 * makes a data set with synth and parses its CSV files, creates topics, writes a settings file for
 * each program, replays the data, stops the collector and reads the topics through kcat. SetUp
 * must have stored the broker address before topics are created or settings written, since those
 * steps take it from the fixture. Helpers that run a program to its end throw when it fails, while
 * stopping a collector records test failures and lets the test go on.
 */
#include "tests/pipeline/pipeline_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "tests/support/command.hpp"
#include "tests/support/kafka_admin.hpp"
#include "tests/support/kafka_env.hpp"

namespace virelle::pipeline_test {

using test_support::ConsumedMessage;
using test_support::run_command;

namespace {

// Both programs print numbers with the stream defaults; settings must survive that round trip.
std::string number_text(double value) {
  std::ostringstream text;
  // 17 significant digits are enough to bring back any double exactly; the default of 6 would turn
  // 1234567 into 1.23457e+06. Whole values stay short: 300 prints as "300".
  text.precision(17);
  text << value;
  return text.str();
}

// Returns the lines after the first one, which is dropped unread, so a file without a header would
// lose a record. Empty lines are left out and so don't count towards record numbers.
std::vector<std::string> data_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

DataSet synthesize(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> command{synth_program, "--out", folder};
  command.insert(command.end(), args.begin(), args.end());
  const auto result = run_command(command);
  if (result.status != 0) throw std::runtime_error("synth failed (status " + std::to_string(result.status) + "): " +
                                                   result.errors);
  DataSet data;
  data.tweets_path = folder + "/tweets.csv";
  data.cascades_path = folder + "/cascades.csv";

  std::vector<DataSetTweet> tweets;
  for (const auto& line : data_lines(data.tweets_path)) {
    // time,magnitude,message: the message runs to the end of the line and may hold commas.
    const auto first = line.find(',');
    const auto second = first == std::string::npos ? first : line.find(',', first + 1);
    if (second == std::string::npos) throw std::runtime_error("tweets line without three columns: " + line);
    // For "60,12.5,a, b" the commas are at 2 and 7: time 60, magnitude 12.5, and the message "a,
    // b" with its own comma kept.
    tweets.push_back({std::stoll(line.substr(0, first)), std::stod(line.substr(first + 1, second - first - 1)),
                      line.substr(second + 1)});
  }
  for (const auto& line : data_lines(data.cascades_path)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) throw std::runtime_error("cascades line without two columns: " + line);
    const std::size_t first = std::stoull(line.substr(0, comma));
    const std::size_t last = std::stoull(line.substr(comma + 1));
    // Both bounds count tweets from 1 and include the last one. This check must come before the
    // iterators below are formed: a first of 0 would wrap around in first - 1, and a last beyond
    // the file would point past the vector.
    if (first < 1 || last < first || last > tweets.size())
      throw std::runtime_error("cascades line outside the tweets file: " + line);
    // The line "3,5" copies the tweets at indices 2, 3 and 4. The position in data.cascades is the
    // cascade's record number counted from 0, which tests use to look up a replayed cascade.
    data.cascades.emplace_back(tweets.begin() + static_cast<std::ptrdiff_t>(first - 1),
                               tweets.begin() + static_cast<std::ptrdiff_t>(last));
  }
  return data;
}

std::string collector_config(const std::string& bootstrap, const Topics& topics, const CollectorSettings& settings,
                             const std::string& group) {
  std::string text = "# Written by the end-to-end tests.\n[kafka]\nbrokers=" + bootstrap + "\n[topic]\nin=" +
                     topics.input + "\nout_series=" + topics.series + "\nout_properties=" + topics.sizes +
                     "\n[times]\n";
  // The key is repeated, one line per window: 300 and 1200 give "observation=300" and
  // "observation=1200".
  for (const double window : settings.windows) text += "observation=" + number_text(window) + "\n";
  // The [consumerConfig] section comes last and ends with a line end, because write_config appends
  // its extra text directly: lines such as group.instance.id=... then fall into this section until
  // the extra text opens another.
  text += "terminated=" + number_text(settings.terminated) + "\n[cascade]\nmin_cascade_size=" +
          number_text(settings.min_cascade_size) + "\n[consumerConfig]\noffset_reset=earliest\ngroup_id=" + group +
          "\n";
  return text;
}

std::string generator_params(const DataSet& data, const std::string& folder, const std::string& bootstrap,
                             const std::string& topic, const ReplaySettings& replay) {
  // Small caches and packets, so that the replay goes through many page loads.
  return "# Written by the end-to-end tests.\n"
         "tweets_path " + data.tweets_path + "\n"
         "cascades_path " + data.cascades_path + "\n"
         "tweets_index_path " + folder + "/tweets.idx\n"
         "cascades_index_path " + folder + "/cascades.idx\n"
         "tweets_cache_page_size 64\n"
         "tweets_cache_nb_pages 4\n"
         "cascades_cache_page_size 16\n"
         "cascades_cache_nb_pages 4\n"
         "cascade_random_start_time_range " + number_text(replay.start_range_minutes) + "\n"
         "time_acceleration_factor " + number_text(replay.acceleration) + "\n"
         "max_number_of_cascades " + std::to_string(replay.cascades_in_flight) + "\n"
         "number_of_threads " + std::to_string(replay.workers) + "\n"
         "kafka_topic " + topic + "\n"
         "kafka_brokers " + bootstrap + "\n";
}

// The timeout turns a hanging kcat into a non-zero status, and so into an exception. With
// read_committed, messages of aborted transactions are not returned; -e makes kcat exit at the end
// of the topic instead of waiting for more.
std::vector<ConsumedMessage> kcat_read(const std::string& bootstrap, const std::string& topic) {
  // Each message as a header line "partition offset key-length payload-length" followed by the
  // key and the payload bytes and a line end, so that any payload reads back exactly.
  const auto result = run_command({"timeout", "120", kcat_program, "-b", bootstrap, "-C", "-t", topic, "-o",
                                   "beginning", "-X", "isolation.level=read_committed", "-e", "-q", "-f", "%p %o %K %S\n%k%s\n"});
  if (result.status != 0)
    throw std::runtime_error("kcat could not read \"" + topic + "\" (status " + std::to_string(result.status) +
                             "): " + result.errors);
  std::vector<ConsumedMessage> messages;
  const std::string& out = result.output;
  // Parses by length, not by line: after the header "0 7 1 5", the bytes "3hello" and a line end
  // give key "3" and payload "hello", and the position moves on by 1 + 5 + 1 = 7.
  for (std::size_t at = 0; at < out.size();) {
    const auto header_end = out.find('\n', at);
    if (header_end == std::string::npos) throw std::runtime_error("kcat output cut short in \"" + topic + "\"");
    std::istringstream header(out.substr(at, header_end - at));
    long long key_length = 0, payload_length = 0;
    ConsumedMessage message;
    if (!(header >> message.partition >> message.offset >> key_length >> payload_length))
      throw std::runtime_error("unreadable kcat header \"" + out.substr(at, header_end - at) + "\"");
    at = header_end + 1;
    // A negative length stands for an absent key or payload and takes up no bytes. The key then
    // stays unset, which differs from an empty key of length 0; an absent payload reads back as an
    // empty string.
    const std::size_t key_size = key_length < 0 ? 0 : static_cast<std::size_t>(key_length);
    const std::size_t payload_size = payload_length < 0 ? 0 : static_cast<std::size_t>(payload_length);
    if (at + key_size + payload_size + 1 > out.size())
      throw std::runtime_error("kcat output cut short in \"" + topic + "\"");
    if (key_length >= 0) message.key = out.substr(at, key_size);
    message.payload = out.substr(at + key_size, payload_size);
    at += key_size + payload_size + 1;
    messages.push_back(std::move(message));
  }
  // Messages of several partitions can arrive interleaved. Tests depend on this order: the restart
  // test, for one, uses a committed offset as an index into the messages of a single-partition
  // topic.
  std::stable_sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
    return std::tie(a.partition, a.offset) < std::tie(b.partition, b.offset);
  });
  return messages;
}

std::vector<std::string> pipeline_synth_args(int seed, int cascades) {
  // The maximum duration goes with the termination delay of 3600 in pipeline_settings; change one
  // only with the other in view.
  return {"--cascades", std::to_string(cascades), "--seed", std::to_string(seed), "--c", "10", "--theta", "0.8",
          "--max-events", "300", "--max-duration", "3600", "--tricky-messages"};
}

std::size_t tweet_count(const DataSet& data) {
  std::size_t count = 0;
  // Counts tweets through the cascades, not the lines of the tweets file, so a tweet outside every
  // cascade is not counted. Tests compare this sum with the number of replayed events.
  for (const auto& cascade : data.cascades) count += cascade.size();
  return count;
}

void stop_collector(test_support::ChildProcess& collector, const std::string& name) {
  using namespace std::chrono_literals;
  collector.signal(SIGTERM);
  // Waiting for the exit comes first, since the checks below need the summary that the collector
  // prints as it ends.
  EXPECT_EQ(collector.waitFor(60s), 0) << name << ": " << collector.standardError();
  // No input message was skipped: no line about one, and none counted at exit.
  EXPECT_EQ(collector.standardError().find("collector: skipped the message"), std::string::npos)
      << name << ": " << collector.standardError();
  // The comma and space before the 0 matter: without them "10 skipped" would match too.
  EXPECT_NE(collector.standardError().find(" events read, 0 skipped; "), std::string::npos)
      << name << ": " << collector.standardError();
}

void PipelineRun::SetUp() {
  const auto address = test_support::real_kafka_bootstrap();
  // A skip in SetUp keeps GoogleTest from running the test body, so no test goes on with an empty
  // bootstrap.
  if (!address) GTEST_SKIP() << test_support::kafka_bootstrap_variable << " is not set (./run test sets it)";
  bootstrap = *address;
}

Topics PipelineRun::fresh_topics(const std::string& stem, int partitions) {
  const Topics topics{test_support::unique_topic_name(stem + "-tweets"),
                      test_support::unique_topic_name(stem + "-series"),
                      test_support::unique_topic_name(stem + "-sizes")};
  test_support::create_topic(bootstrap, topics.input, partitions);
  // The outputs have one partition whatever the input has, so that each topic reads back in one
  // total order that can be compared with the reference.
  test_support::create_topic(bootstrap, topics.series, 1);
  test_support::create_topic(bootstrap, topics.sizes, 1);
  return topics;
}

std::string PipelineRun::write_config(const std::string& name, const Topics& topics, const std::string& group,
                                      const std::string& extra) {
  return dir.write(name, collector_config(bootstrap, topics, pipeline_settings, group) + extra);
}

std::string PipelineRun::write_params(const DataSet& data, const std::string& topic, const ReplaySettings& replay) {
  // The file name is fixed, and the index files go to the same folder, so two replays within one
  // test would share these paths.
  return dir.write("generator.params", generator_params(data, dir.path().string(), bootstrap, topic, replay));
}

void run_generator(const std::string& params_path, std::uint32_t seed) {
  // The seed travels in the environment, not in the parameter file. A replay longer than 600
  // seconds is ended by timeout with a non-zero status and throws below.
  const auto result = run_command({"timeout", "600", generator_program, params_path}, {},
                                  {{"GENERATOR_SEED", std::to_string(seed)}});
  if (result.status != 0)
    throw std::runtime_error("the generator ended with status " + std::to_string(result.status) + ": " +
                             result.errors);
}

}  // namespace virelle::pipeline_test
