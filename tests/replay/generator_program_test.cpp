// The generator program end to end: it replays a fixture data set into a broker that the test starts (the
// project's embedded broker), and the test reads the whole topic back; or it runs beside the test, which stops it
// with a signal; or it meets a broker that cannot be reached.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/embedded_broker.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/local_address.hpp"
#include "tests/support/topic_io.hpp"
#include "tools/embedded_broker/mock_cluster.hpp"

namespace virelle {
namespace {

using test_support::closed_local_address;

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::CommandResult;
using test_support::EmbeddedBroker;

const std::string generator_program = VIRELLE_GENERATOR_PATH;

using Environment = std::map<std::string, std::optional<std::string>>;

// Runs the generator to its end (killed after two minutes: a replay that should have stopped long before).
CommandResult run_generator(const std::vector<std::string>& args, const Environment& environment = {}) {
  std::vector<std::string> command{generator_program};
  command.insert(command.end(), args.begin(), args.end());
  test_support::CommandOptions options;
  options.environment = environment;
  options.timeout = 120s;
  return test_support::run_command(command, options);
}

// Waits until `done` holds for the running child's standard error; fails when the child ends first or 60 s pass.
template <typename Done>
bool wait_for_error_output(ChildProcess& child, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done(child.standardError())) {
    if (!child.running() || std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Whether `signal_number` is pending for process `pid` as a whole: sent, and not yet taken by any of its threads
// (the generator blocks SIGINT and SIGTERM in all of them and reads them from a signalfd). False once the process
// is gone.
bool pending_for_process(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("ShdPnd:")) continue;
    const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
    return ((pending >> (signal_number - 1)) & 1u) != 0;
  }
  return false;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One decoded payload.
struct TweetEvent {
  std::string key;
  std::string type;
  std::string msg;
  std::uint64_t t = 0;
  std::string m;
  std::uint32_t id = 0;
  std::uint64_t cascade = 0;
};

TweetEvent decode(const test_support::ConsumedMessage& message) {
  static const std::regex form(
      R"re(\{"type": "(tweet|retweet)", "msg": "([^"]*)", "t": ([0-9]+), "m": ([^,]+), "tweet_id": ([0-9]+), "info": "cascade=([0-9]+)"\})re");
  std::smatch match;
  if (!std::regex_match(message.payload, match, form)) throw std::runtime_error("unexpected payload: " + message.payload);
  TweetEvent event;
  event.key = message.key.value_or("<no key>");
  event.type = match[1];
  event.msg = match[2];
  event.t = std::stoull(match[3]);
  event.m = match[4];
  event.id = static_cast<std::uint32_t>(std::stoul(match[5]));
  event.cascade = std::stoull(match[6]);
  return event;
}

// The payload without its event identifier, which depends on how the workers interleave.
std::string without_identifier(const std::string& payload) {
  return std::regex_replace(payload, std::regex(R"("tweet_id": [0-9]+)"), R"("tweet_id": _)");
}

// Own times of cascade k of the usual fixture: (k % 4) + 1 tweets whose own times start at 0 and grow.
std::vector<std::vector<std::uint64_t>> growing_cascades(int cascades) {
  std::vector<std::vector<std::uint64_t>> own_times;
  for (int k = 0; k < cascades; ++k) {
    std::vector<std::uint64_t> times;
    for (int j = 0; j < k % 4 + 1; ++j)
      times.push_back(j == 0 ? 0 : times.back() + static_cast<std::uint64_t>((k * 7 + j * 13) % 40));
    own_times.push_back(times);
  }
  return own_times;
}

// `cascades` cascades whose tweets are due at the own times `times` (e.g. {0, 0, 100000}: two at once, one much
// later).
std::vector<std::vector<std::uint64_t>> alike_cascades(int cascades, const std::vector<std::uint64_t>& times) {
  return std::vector<std::vector<std::uint64_t>>(static_cast<std::size_t>(cascades), times);
}

// A fixture data set in a scratch folder: cascade k has the tweets of own_times[k], with message "c<k>-<j>" and
// magnitude k + j / 4. Cascades are listed in the order of their tweets.
class FixtureDataSet {
 public:
  explicit FixtureDataSet(int cascades) : FixtureDataSet(growing_cascades(cascades)) {}

  // `line_end` ends every line of both data files ("\r\n": written on Windows).
  explicit FixtureDataSet(const std::vector<std::vector<std::uint64_t>>& own_times, const std::string& line_end = "\n") {
    std::string pattern = (std::filesystem::temp_directory_path() / "generator-program-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    folder_ = pattern;
    std::ofstream tweets(path("tweets.csv"));
    std::ofstream cascade_lines(path("cascades.csv"));
    tweets << "time,magnitude,info" << line_end;
    cascade_lines << "first,last" << line_end;
    int line = 0;
    for (int k = 0; k < static_cast<int>(own_times.size()); ++k) {
      const auto& times = own_times[static_cast<std::size_t>(k)];
      const int count = static_cast<int>(times.size());
      for (int j = 0; j < count; ++j) {
        const std::uint64_t own = times[static_cast<std::size_t>(j)];
        tweets << own << "," << k + j / 4.0 << ",c" << k << "-" << j << line_end;
        std::ostringstream m;
        m << k + j / 4.0;
        expected_[k].push_back({"c" + std::to_string(k) + "-" + std::to_string(j), own, m.str()});
      }
      cascade_lines << line + 1 << "," << line + count << line_end;
      line += count;
    }
    tweet_count_ = static_cast<std::size_t>(line);
  }
  ~FixtureDataSet() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // Replaces byte `at` of the tweets file, keeping the file's modification time (so that its index, written
  // before, still looks current): a data file damaged in a way that the index does not show.
  void damage_tweets_file(std::size_t at, char byte) const {
    const auto written = std::filesystem::last_write_time(path("tweets.csv"));
    std::fstream file(path("tweets.csv"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.put(byte);
    file.close();
    std::filesystem::last_write_time(path("tweets.csv"), written - std::chrono::hours(1));
  }

  // Byte offset of the tweet at 0-based position `record` in the tweets file.
  std::size_t tweet_offset(std::size_t record) const {
    std::ifstream file(path("tweets.csv"), std::ios::binary);
    std::string line;
    std::getline(file, line);  // header
    for (std::size_t i = 0; i < record; ++i) std::getline(file, line);
    return static_cast<std::size_t>(file.tellg());
  }

  // Writes a parameter file for this data set and returns its path; `extra` lines come last and win.
  std::string params_file(const std::string& name, const std::string& bootstrap, const std::string& topic,
                          const std::string& extra) const {
    std::ofstream file(path(name));
    file << "tweets_path " << path("tweets.csv") << "\n"
         << "cascades_path " << path("cascades.csv") << "\n"
         << "tweets_index_path " << path("tweets.idx") << "\n"
         << "cascades_index_path " << path("cascades.idx") << "\n"
         << "tweets_cache_page_size 8\ntweets_cache_nb_pages 2\n"
         << "cascades_cache_page_size 4\ncascades_cache_nb_pages 2\n"
         << "time_acceleration_factor 1e9\n"
         << "max_number_of_cascades 3\n"
         << "kafka_topic " << topic << "\n"
         << "kafka_brokers " << bootstrap << "\n"
         << extra;
    return path(name);
  }

  struct ExpectedTweet {
    std::string msg;
    std::uint64_t own_time;
    std::string m;
  };
  const std::map<std::uint64_t, std::vector<ExpectedTweet>>& expected() const { return expected_; }
  std::size_t tweet_count() const { return tweet_count_; }

 private:
  std::filesystem::path folder_;
  std::map<std::uint64_t, std::vector<ExpectedTweet>> expected_;
  std::size_t tweet_count_ = 0;
};

std::vector<test_support::ConsumedMessage> read_all(const EmbeddedBroker& broker, const std::string& topic,
                                                    std::size_t count) {
  test_support::ReadLimits limits;
  limits.count = count + 1;  // read past the expected count, to see any duplicate
  limits.idle = std::chrono::seconds(2);
  return test_support::read_topic(broker.bootstrap(), topic, limits);
}

// Checks a whole replay read back from the topic: every tweet of every cascade exactly once, the worker's key, the
// type, one identifier per cascade, times and magnitudes, and a nondecreasing time in each worker's stream.
// Returns the events of each key in topic order.
std::map<std::string, std::vector<TweetEvent>> check_replay(const FixtureDataSet& data,
                                                             const std::vector<test_support::ConsumedMessage>& messages,
                                                             std::uint32_t workers) {
  std::map<std::string, std::vector<TweetEvent>> by_key;
  std::map<std::uint64_t, std::vector<TweetEvent>> by_cascade;
  for (const auto& message : messages) {
    const auto event = decode(message);
    by_key[event.key].push_back(event);
    by_cascade[event.cascade].push_back(event);
  }
  EXPECT_EQ(messages.size(), data.tweet_count());

  std::set<std::string> valid_keys;
  for (std::uint32_t i = 0; i < workers; ++i) valid_keys.insert(std::to_string(i));
  for (const auto& [key, events] : by_key) {
    EXPECT_TRUE(valid_keys.count(key)) << "key " << key;
    for (std::size_t i = 1; i < events.size(); ++i) {
      EXPECT_LE(events[i - 1].t, events[i].t) << "worker " << key << ", message " << i;
    }
  }

  std::set<std::uint32_t> identifiers;
  EXPECT_EQ(by_cascade.size(), data.expected().size());
  for (const auto& [cascade, expected] : data.expected()) {
    SCOPED_TRACE("cascade " + std::to_string(cascade));
    const auto found = by_cascade.find(cascade);
    if (found == by_cascade.end()) {
      ADD_FAILURE() << "never replayed";
      continue;
    }
    const auto& events = found->second;
    if (events.size() != expected.size()) {
      ADD_FAILURE() << events.size() << " tweets replayed, " << expected.size() << " expected";
      continue;
    }
    const auto start = events.front().t;
    for (std::size_t j = 0; j < events.size(); ++j) {
      EXPECT_EQ(events[j].msg, expected[j].msg);
      EXPECT_EQ(events[j].type, j == 0 ? "tweet" : "retweet");
      EXPECT_EQ(events[j].t, start + expected[j].own_time);
      EXPECT_EQ(events[j].m, expected[j].m);
      EXPECT_EQ(events[j].id, events.front().id);
      EXPECT_EQ(events[j].key, events.front().key) << "a cascade is replayed by one worker";
    }
    EXPECT_TRUE(identifiers.insert(events.front().id).second) << "identifier shared with another cascade";
  }
  return by_key;
}

TEST(GeneratorProgram, TwoWorkersReplayEveryTweetOfEveryCascadeOnce) {
  const FixtureDataSet data(14);
  const auto topic = test_support::unique_topic_name("replay");
  EmbeddedBroker broker({topic});
  const auto params = data.params_file("params.txt", broker.bootstrap(), topic, "number_of_threads 2\n");

  const auto run = run_generator({params});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.output.find("Parmeters : \n"), std::string::npos) << run.output;
  EXPECT_TRUE(run.output.ends_with("\n\n\n\nDataset files read\n")) << run.output;
  EXPECT_TRUE(std::filesystem::exists(data.path("tweets.idx")));
  EXPECT_TRUE(std::filesystem::exists(data.path("cascades.idx")));

  const auto by_key = check_replay(data, read_all(broker, topic, data.tweet_count()), 2);
  // 14 cascades in two folds of 7.
  ASSERT_EQ(by_key.size(), 2u);
  for (const auto& [key, events] : by_key) {
    std::set<std::uint64_t> cascades;
    for (const auto& event : events) cascades.insert(event.cascade);
    EXPECT_EQ(cascades.size(), 7u) << "worker " << key;
  }
}

// A data set written on Windows: every line ends in "\r\n". The carriage returns are no part of the messages sent,
// and the index files lead to the right records.
TEST(GeneratorProgram, ADataSetWithWindowsLineEndsIsReplayedWithoutCarriageReturns) {
  const FixtureDataSet data(growing_cascades(14), "\r\n");
  const auto topic = test_support::unique_topic_name("replay-windows");
  EmbeddedBroker broker({topic});
  const auto params = data.params_file("params.txt", broker.bootstrap(), topic, "number_of_threads 2\n");
  const auto run = run_generator({params});
  ASSERT_EQ(run.status, 0) << run.errors;
  const auto messages = read_all(broker, topic, data.tweet_count());
  for (const auto& message : messages)
    EXPECT_EQ(message.payload.find('\r'), std::string::npos) << message.payload;
  check_replay(data, messages, 2);
}

TEST(GeneratorProgram, MoreWorkersThanCascadesLeavesSomeWorkersIdle) {
  const FixtureDataSet data(3);
  const auto topic = test_support::unique_topic_name("replay-idle");
  EmbeddedBroker broker({topic});
  const auto params = data.params_file("params.txt", broker.bootstrap(), topic, "number_of_threads 5\n");

  const auto run = run_generator({params});
  ASSERT_EQ(run.status, 0) << run.errors;
  const auto by_key = check_replay(data, read_all(broker, topic, data.tweet_count()), 5);
  // Three cascades in five folds: folds 0, 2 and 4 hold one cascade each, folds 1 and 3 none.
  std::set<std::string> keys;
  for (const auto& [key, events] : by_key) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"0", "2", "4"}));
}

TEST(GeneratorProgram, NoWorkerSendsNothing) {
  const FixtureDataSet data(4);
  const auto topic = test_support::unique_topic_name("replay-none");
  EmbeddedBroker broker({topic});
  const auto params = data.params_file("params.txt", broker.bootstrap(), topic, "number_of_threads 0\n");

  const auto run = run_generator({params});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(run.output.ends_with("\n\n\n\nDataset files read\n")) << run.output;
  EXPECT_EQ(run.errors, "") << "no worker: nothing to report";
  EXPECT_TRUE(std::filesystem::exists(data.path("cascades.idx"))) << "the datasets are still opened and indexed";
  test_support::ReadLimits limits;
  limits.idle = std::chrono::seconds(2);
  EXPECT_TRUE(test_support::read_topic(broker.bootstrap(), topic, limits).empty());
}

// The metrics address is bound before the data files are read: one in use ends the run at once, naming the
// variable and the reason, with no index written.
TEST(GeneratorProgram, AMetricsAddressInUseEndsTheRunBeforeTheDataFilesAreRead) {
  const FixtureDataSet data(4);
  const auto params = data.params_file("params.txt", test_support::closed_local_address(), "t", "");
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const auto run = run_generator({params}, {{"GENERATOR_METRICS_ADDRESS", port}});
  ::close(holder);
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_EQ(run.errors, "generator: GENERATOR_METRICS_ADDRESS=" + port + ": cannot listen on 127.0.0.1:" + port +
                            ": Address already in use\n");
  EXPECT_EQ(run.output.find("Dataset files read"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(data.path("cascades.idx"))) << "nothing read before the refusal";
}

// With the same GENERATOR_SEED each worker emits the same events; identifiers apart, since they depend on how the
// workers interleave. With one worker even the identifiers agree.
TEST(GeneratorProgram, SameSeedGivesTheSameEventsPerWorker) {
  const FixtureDataSet data(20);
  const auto first_topic = test_support::unique_topic_name("replay-seed");
  const auto second_topic = test_support::unique_topic_name("replay-seed");
  const auto third_topic = test_support::unique_topic_name("replay-seed");
  const auto fourth_topic = test_support::unique_topic_name("replay-seed");
  EmbeddedBroker broker({first_topic, second_topic, third_topic, fourth_topic});
  const Environment seed{{"GENERATOR_SEED", "20240601"}};

  auto replay = [&](const std::string& topic, const std::string& settings) {
    const auto params = data.params_file(topic + ".txt", broker.bootstrap(), topic, settings);
    const auto run = run_generator({params}, seed);
    EXPECT_EQ(run.status, 0) << run.errors;
    std::map<std::string, std::vector<std::string>> payloads;
    for (const auto& message : read_all(broker, topic, data.tweet_count()))
      payloads[message.key.value_or("")].push_back(message.payload);
    return payloads;
  };
  auto strip = [](std::map<std::string, std::vector<std::string>> payloads) {
    for (auto& [key, texts] : payloads)
      for (auto& text : texts) text = without_identifier(text);
    return payloads;
  };

  const auto first = replay(first_topic, "number_of_threads 2\ncascade_random_start_time_range 5\n");
  const auto second = replay(second_topic, "number_of_threads 2\ncascade_random_start_time_range 5\n");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(strip(first), strip(second));

  const auto one = replay(third_topic, "number_of_threads 1\n");
  const auto again = replay(fourth_topic, "number_of_threads 1\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one, again);
}

// A tweet that cannot be read (its data file damaged after it was indexed, in a record that the index check does
// not sample) fails the worker that reads it; the other worker, waiting a day for its next tweets, stops at once
// instead of finishing its wait, and the program ends with the error, which names the files and the record.
TEST(GeneratorProgram, AWorkersErrorStopsTheOthersAtOnceAndNamesWhereItHappened) {
  // 200 cascades of three tweets, the last one a day after the first two.
  const FixtureDataSet data(alike_cascades(200, {0, 0, 86400}));
  const auto topic = test_support::unique_topic_name("replay-broken");
  EmbeddedBroker broker({topic});
  const std::string settings =
      "number_of_threads 2\nmax_number_of_cascades 1000\ncascade_random_start_time_range 0\n"
      "time_acceleration_factor 1\n";
  const auto params = data.params_file("params.txt", broker.bootstrap(), topic, settings);
  ASSERT_EQ(run_generator({data.params_file("index.txt", broker.bootstrap(), topic, "number_of_threads 0\n")}).status,
            0);
  // Record 4 is cascade 1's second tweet, read when its first one has been sent. The index check reads the
  // records at entries 0, 9, 19, ... of these 600, and the replay's estimate reads each cascade's last tweet.
  data.damage_tweets_file(data.tweet_offset(4), 'x');

  const auto run = run_generator({params});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("\ngenerator: Expected a number for the tweet time but got \"x\" (data file \"" +
                            data.path("tweets.csv") + "\", index file \"" + data.path("tweets.idx") +
                            "\", record 4)\n"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(run.errors.find("replayed"), std::string::npos) << "no summary after an error: " << run.errors;
}

// An entry of the tweets index overwritten with the next one, where the index check does not look, would replay
// every later tweet of the file one place early: the worker's read that meets the entry stops the replay, naming
// the files and the record, and no tweet is ever sent in the place of another.
TEST(GeneratorProgram, AnIndexEntryOverwrittenWithTheNextStopsTheReplayBeforeTheWrongTweet) {
  // 4 cascades of 150 tweets, one a second: the replay's estimate reads only each cascade's last tweet, and the
  // index check the records at entries 0, 9, ..., 114, 123, ... of these 600.
  std::vector<std::uint64_t> times;
  for (std::uint64_t t = 0; t < 150; ++t) times.push_back(t);
  const FixtureDataSet data(alike_cascades(4, times));
  const auto topic = test_support::unique_topic_name("replay-index-entry");
  EmbeddedBroker broker({topic});
  ASSERT_EQ(run_generator({data.params_file("index.txt", broker.bootstrap(), topic, "number_of_threads 0\n")}).status,
            0);
  {
    std::fstream index(data.path("tweets.idx"), std::ios::in | std::ios::out | std::ios::binary);
    char entry[16];
    index.seekg(16 * 121);
    index.read(entry, sizeof entry);
    index.seekp(16 * 120);
    index.write(entry, sizeof entry);
    ASSERT_TRUE(index.good());
  }

  const auto run = run_generator({data.params_file("params.txt", broker.bootstrap(), topic, "number_of_threads 1\n")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("\ngenerator: Index file does not fit its data file: the entry of record 120 says it starts "
                            "at byte " + std::to_string(data.tweet_offset(121)) + ", but record 119 ends at byte " +
                            std::to_string(data.tweet_offset(120)) + " (data file \"" + data.path("tweets.csv") +
                            "\", index file \"" + data.path("tweets.idx") + "\", record 119)\n"),
            std::string::npos)
      << run.errors;

  // Every cascade's tweets went out in their order, none missing before the last sent, none twice.
  std::map<std::uint64_t, std::vector<std::string>> sent;
  for (const auto& message : read_all(broker, topic, data.tweet_count())) {
    const TweetEvent event = decode(message);
    sent[event.cascade].push_back(event.msg);
  }
  EXPECT_LT(sent[0].size(), 120u) << "cascade 0 stops before its tweet 119 is sent";
  for (const auto& [cascade, msgs] : sent) {
    for (std::size_t j = 0; j < msgs.size(); ++j)
      EXPECT_EQ(msgs[j], "c" + std::to_string(cascade) + "-" + std::to_string(j)) << "cascade " << cascade;
  }
}

// Worker i writes to partition i modulo the partition count, whatever its key hashes to, each worker's events in
// their order. A worker's first events are placed by the client's partitioner, the rest in batches that name the
// partition it chose: with some 1000 events per worker (several batches each) every event still lands there.
TEST(GeneratorProgram, EachWorkerWritesToThePartitionOfItsNumber) {
  const struct {
    const char* name;
    std::vector<std::vector<std::uint64_t>> cascades;  // each cascade's own times
    std::uint32_t workers;
    std::int32_t partitions;
  } cases[] = {
      {"six workers on four partitions use all four", growing_cascades(30), 6, 4},
      {"every batch of three workers on two partitions", alike_cascades(750, {0, 10, 20, 30}), 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FixtureDataSet data(c.cascades);
    const auto topic = test_support::unique_topic_name("replay-partitions");
    EmbeddedBroker broker({topic}, c.partitions);
    const auto params = data.params_file("params.txt", broker.bootstrap(), topic,
                                         "number_of_threads " + std::to_string(c.workers) + "\n");
    const auto run = run_generator({params});
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto messages = read_all(broker, topic, data.tweet_count());
    const auto by_key = check_replay(data, messages, c.workers);
    EXPECT_EQ(by_key.size(), c.workers);
    std::set<std::int32_t> partitions;
    for (const auto& message : messages) {
      ASSERT_TRUE(message.key.has_value());
      EXPECT_EQ(message.partition, std::stoi(*message.key) % c.partitions) << "worker " << *message.key;
      partitions.insert(message.partition);
    }
    EXPECT_EQ(partitions.size(), static_cast<std::size_t>(c.partitions));
  }
}

// Standard error tells what the replay will take, how it goes, and how it went; standard output is as before.
TEST(GeneratorProgram, ReportsItsPlanItsProgressAndASummary) {
  // 20 cascades of three tweets, the last 300 s after the first two: at acceleration 300 a replay of about 1 s.
  const FixtureDataSet data(alike_cascades(20, {0, 0, 300}));
  const auto topic = test_support::unique_topic_name("replay-progress");
  EmbeddedBroker broker({topic});
  const auto params = data.params_file("params.txt", broker.bootstrap(), topic,
                                       "number_of_threads 2\nmax_number_of_cascades 100\n"
                                       "cascade_random_start_time_range 0\ntime_acceleration_factor 300\n");
  const std::regex progress(
      R"re(generator: [0-9]+ of 60 tweets \([0-9]+%\), [0-9]+ of 20 cascades begun, simulated time [^,]+, [0-9]+ tweets/s(, about .+ left)?\n)re");
  const std::regex summary(
      R"re(generator: replayed 60 tweets of 20 cascades in [^(]+ \([0-9]+ tweets/s\), 5 min 00 s of simulated time\n)re");
  const std::string start = "generator: replaying 60 tweets of 20 cascades with 2 workers at acceleration 300: about "
                            "5 min 00 s of simulated time, about 1 s of wall time\n";

  const auto every_fifth = run_generator({params}, {{"GENERATOR_PROGRESS_SECONDS", "0.2"}});
  ASSERT_EQ(every_fifth.status, 0) << every_fifth.errors;
  EXPECT_TRUE(every_fifth.output.ends_with("\n\n\n\nDataset files read\n")) << every_fifth.output;
  EXPECT_TRUE(every_fifth.errors.starts_with(start)) << every_fifth.errors;
  const auto lines = std::distance(
      std::sregex_iterator(every_fifth.errors.begin(), every_fifth.errors.end(), progress), std::sregex_iterator());
  EXPECT_GE(lines, 2) << every_fifth.errors;
  std::smatch last;
  EXPECT_TRUE(std::regex_search(every_fifth.errors, last, summary) && last.suffix().length() == 0)
      << every_fifth.errors;

  const auto quiet = run_generator({params}, {{"GENERATOR_PROGRESS_SECONDS", "0"}});
  ASSERT_EQ(quiet.status, 0) << quiet.errors;
  EXPECT_TRUE(quiet.errors.starts_with(start)) << quiet.errors;
  EXPECT_FALSE(std::regex_search(quiet.errors, progress)) << quiet.errors;
  EXPECT_TRUE(std::regex_search(quiet.errors, summary)) << quiet.errors;
  EXPECT_EQ(count_of(quiet.errors, "\n"), 2u) << quiet.errors;
}

// SIGINT or SIGTERM stops the workers in the middle of a day-long wait; what they sent is delivered, one line
// says how far the replay got, and the status tells which signal stopped it.
TEST(GeneratorProgram, ASignalStopsTheReplayAtOnceAndDeliversWhatWasSent) {
  const FixtureDataSet data(alike_cascades(10, {0, 0, 86400}));
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGTERM");
    const auto topic = test_support::unique_topic_name("replay-signal");
    EmbeddedBroker broker({topic});
    const auto params = data.params_file("params.txt", broker.bootstrap(), topic,
                                         "number_of_threads 2\nmax_number_of_cascades 100\n"
                                         "cascade_random_start_time_range 0\ntime_acceleration_factor 1\n");
    ChildProcess generator(generator_program, {params}, {{"GENERATOR_PROGRESS_SECONDS", "0.1"}});
    // The tweets due at once, two per cascade, all acknowledged.
    ASSERT_TRUE(wait_for_error_output(generator, [](const std::string& err) {
      return err.find("generator: 20 of 30 tweets") != std::string::npos;
    })) << generator.standardError();
    generator.signal(signal_number);
    const auto status = generator.waitFor(60s);
    ASSERT_TRUE(status.has_value()) << "still running after the signal";
    EXPECT_EQ(*status, 128 + signal_number);
    const std::string err = generator.standardError();
    EXPECT_TRUE(err.ends_with(std::string("generator: stopped by signal (") +
                              (signal_number == SIGINT ? "SIGINT" : "SIGTERM") + ") after 20 of 30 tweets\n"))
        << err;
    EXPECT_EQ(read_all(broker, topic, 20).size(), 20u);
  }
}

// A broker that cannot be reached: one line names it (not one per attempt and per worker), and a stop waits for it
// no longer than GENERATOR_STOP_TIMEOUT_SECONDS, then says how many tweets were lost; a second signal does not
// wait at all.
TEST(GeneratorProgram, AnUnreachableBrokerIsNamedOnceAndAStopDoesNotWaitForItForever) {
  // Five cascades of two tweets a day apart: five tweets are sent at once and wait in the client's queue.
  const FixtureDataSet data(alike_cascades(5, {0, 86400}));
  const std::string address = closed_local_address();
  const auto params = data.params_file("params.txt", address, "unreachable",
                                       "number_of_threads 2\nmax_number_of_cascades 100\n"
                                       "cascade_random_start_time_range 0\ntime_acceleration_factor 1\n");
  const std::string refused = "generator: Kafka broker " + address + ": Connect to ipv4#" + address +
                              " failed: Connection refused\n";
  // With nothing delivered, the progress line says why rather than how far a replay got that reached no one.
  const std::string nothing_delivered = "generator: 0 of 10 tweets delivered, broker " + address +
                                        " unreachable: Connect to ipv4#" + address + " failed: Connection refused; 5 "
                                        "tweets produced, waiting in the client's queue\n";
  const auto all_sent_and_refused = [&](const std::string& err) {
    return err.find(nothing_delivered) != std::string::npos && err.find(refused) != std::string::npos;
  };
  {
    SCOPED_TRACE("one signal, a bounded wait");
    ChildProcess generator(generator_program, {params},
                           {{"GENERATOR_PROGRESS_SECONDS", "0.1"}, {"GENERATOR_STOP_TIMEOUT_SECONDS", "1"}});
    ASSERT_TRUE(wait_for_error_output(generator, all_sent_and_refused)) << generator.standardError();
    std::this_thread::sleep_for(1500ms);  // the client tries again meanwhile
    generator.signal(SIGINT);
    const auto status = generator.waitFor(60s);
    ASSERT_TRUE(status.has_value()) << "still running after the signal";
    EXPECT_EQ(*status, 130);
    const std::string err = generator.standardError();
    EXPECT_EQ(count_of(err, "Kafka broker"), 1u) << err;
    EXPECT_EQ(err.find("%3|"), std::string::npos) << "the client's own log lines: " << err;
    EXPECT_EQ(err.find("cascades begun"), std::string::npos) << "a replay that reached no one: " << err;
    EXPECT_TRUE(err.ends_with("generator: stopped by signal (SIGINT) after 0 of 10 tweets; 5 tweets produced before "
                              "the stop were not delivered within 1 s\n"))
        << err;
  }
  {
    SCOPED_TRACE("a second signal");
    ChildProcess generator(generator_program, {params}, {{"GENERATOR_PROGRESS_SECONDS", "0.1"}});
    ASSERT_TRUE(wait_for_error_output(generator, all_sent_and_refused)) << generator.standardError();
    generator.signal(SIGTERM);
    // Two signals taken less than 50 ms apart count as one request sent twice: the second one goes once the
    // generator has taken the first, and well after.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (pending_for_process(generator.processId(), SIGTERM)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the generator did not take SIGTERM in 60 s";
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(generator.running()) << "waiting up to 30 s for the broker: " << generator.standardError();
    generator.signal(SIGINT);
    const auto status = generator.waitFor(20s);
    ASSERT_TRUE(status.has_value()) << "the second signal did not end it";
    EXPECT_EQ(*status, 130);
    // Not waiting for the broker: no line about how the stop went.
    const std::string err = generator.standardError();
    EXPECT_NE(err.find("\ngenerator: second signal, ending at once\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("stopped by signal"), std::string::npos) << err;
  }
}

// A delivery that fails ends the run within a fraction of a second of the client's report, however long the stop
// timeout: every worker drops what it has not delivered instead of waiting for it, the tweets produced and not
// delivered are counted, and the error comes last. Here the cluster refuses the first produce request for good and
// makes every later one wait to be retried (for the client's message timeout, 5 minutes).
TEST(GeneratorProgram, AFailedDeliveryEndsTheRunAtOnceCountingWhatWasNotDelivered) {
  const FixtureDataSet data(alike_cascades(6, {0, 0, 86400}));
  const auto topic = test_support::unique_topic_name("replay-refused");
  tools::MockCluster cluster;
  cluster.createTopic(topic, 2);
  std::vector<rd_kafka_resp_err_t> refusals(10000, RD_KAFKA_RESP_ERR_NOT_ENOUGH_REPLICAS);
  refusals.front() = RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED;
  constexpr std::int16_t produce_request = 0;  // the Kafka protocol's number of ProduceRequest
  rd_kafka_mock_push_request_errors_array(cluster.get(), produce_request, refusals.size(), refusals.data());
  const auto params = data.params_file("params.txt", cluster.bootstrap(), topic,
                                       "number_of_threads 2\nmax_number_of_cascades 100\n"
                                       "cascade_random_start_time_range 0\ntime_acceleration_factor 1\n");
  ChildProcess generator(generator_program, {params}, {{"GENERATOR_STOP_TIMEOUT_SECONDS", "600"}});
  // Waiting out the stop timeout would take ten minutes.
  const auto status = generator.waitFor(60s);
  ASSERT_TRUE(status.has_value()) << "still running after a failed delivery: " << generator.standardError();
  EXPECT_EQ(*status, 1);
  const std::string err = generator.standardError();
  const std::regex ending(
      "\ngenerator: stopped by an error after 0 of 18 tweets; ([0-9]+) tweets produced were not delivered\n"
      "generator: Delivery to topic \"" + topic + "\" on brokers " + cluster.bootstrap() + " failed: [^\n]+\n$");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(err, match, ending)) << err;
  EXPECT_GE(std::stoi(match[1]), 6) << "at least the tweets of the worker whose delivery failed";
  EXPECT_LE(std::stoi(match[1]), 12);
}

// A generator started with SIGINT ignored, as a background job of a non-interactive shell is (`sh -c 'generator p &
// wait'`), keeps ignoring it, and likewise for SIGTERM; the other signal still stops it.
TEST(GeneratorProgram, ASignalIgnoredAtTheStartStaysIgnored) {
  const FixtureDataSet data(alike_cascades(4, {0, 86400}));
  struct Case {
    int ignored;
    const char* ignored_name;  // as the shell's trap names it
    int stopping;
    const char* stopping_name;
  };
  const Case cases[] = {{SIGINT, "INT", SIGTERM, "SIGTERM"}, {SIGTERM, "TERM", SIGINT, "SIGINT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("ignoring SIG") + c.ignored_name);
    const auto topic = test_support::unique_topic_name("replay-ignored-signal");
    EmbeddedBroker broker({topic});
    const auto params = data.params_file("params.txt", broker.bootstrap(), topic,
                                         "number_of_threads 2\nmax_number_of_cascades 100\n"
                                         "cascade_random_start_time_range 0\ntime_acceleration_factor 1\n");
    // The shell ignores the signal and the generator inherits that through exec.
    ChildProcess generator("/bin/sh",
                           {"-c", std::string("trap '' ") + c.ignored_name + "; exec \"$0\" \"$@\"", generator_program,
                            params},
                           {{"GENERATOR_PROGRESS_SECONDS", "0.1"}});
    ASSERT_TRUE(wait_for_error_output(generator, [](const std::string& err) {
      return err.find("generator: 4 of 8 tweets") != std::string::npos;
    })) << generator.standardError();
    generator.signal(c.ignored);
    // The signal is discarded as it is sent; five more progress lines give the generator every chance to act on it.
    const std::size_t lines = count_of(generator.standardError(), "generator: 4 of 8 tweets");
    ASSERT_TRUE(wait_for_error_output(generator, [&](const std::string& err) {
      return count_of(err, "generator: 4 of 8 tweets") >= lines + 5;
    })) << "stopped by an ignored signal: " << generator.standardError();
    EXPECT_EQ(generator.standardError().find("stopped by signal"), std::string::npos) << generator.standardError();

    generator.signal(c.stopping);
    const auto status = generator.waitFor(60s);
    ASSERT_TRUE(status.has_value()) << "still running after " << c.stopping_name;
    EXPECT_EQ(*status, 128 + c.stopping);
    const std::string err = generator.standardError();
    EXPECT_TRUE(err.ends_with(std::string("generator: stopped by signal (") + c.stopping_name + ") after 4 of 8 tweets\n"))
        << err;
  }
}

TEST(GeneratorProgram, PrintsTheUsageLineForAnyOtherArgumentCount) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a", "b"}}) {
    const auto run = run_generator(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Usage : " + generator_program + " params_file\n");
    EXPECT_EQ(run.errors, "");
  }
}

// Refused before any worker starts, so nothing needs a broker here.
TEST(GeneratorProgram, RefusesABadSettingWithAClearMessage) {
  const FixtureDataSet data(2);
  struct Case {
    const char* what;
    std::string settings;
    Environment environment;
    std::string message;
  };
  const Case cases[] = {
      {"zero factor", "time_acceleration_factor 0\n", {},
       "time_acceleration_factor must be a positive finite number, got 0"},
      {"negative factor", "time_acceleration_factor -5\n", {},
       "time_acceleration_factor must be a positive finite number, got -5"},
      {"malformed seed", "", {{"GENERATOR_SEED", "12x"}},
       "GENERATOR_SEED must be a decimal number from 0 to 4294967295, got \"12x\""},
      {"malformed progress interval", "", {{"GENERATOR_PROGRESS_SECONDS", "often"}},
       "GENERATOR_PROGRESS_SECONDS must be a number of seconds such as 10 or 0.5, got \"often\""},
      {"malformed stop timeout", "", {{"GENERATOR_STOP_TIMEOUT_SECONDS", "-1"}},
       "GENERATOR_STOP_TIMEOUT_SECONDS must be a number of seconds such as 10 or 0.5, got \"-1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto params = data.params_file("params.txt", "127.0.0.1:9", "unused", c.settings);
    const auto run = run_generator({params}, c.environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.errors.ends_with("generator: " + c.message + "\n")) << run.errors;
  }
}

}  // namespace
}  // namespace virelle
