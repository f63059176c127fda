// The generator program end to end: it replays a fixture data set into a broker that the test starts (the
// project's embedded broker), and the test reads the whole topic back.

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
#include <vector>

#include <gtest/gtest.h>

#include "program_run.hpp"
#include "tests/support/embedded_broker.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/topic_io.hpp"

namespace virelle {
namespace {

using replay_test::run_program;
using test_support::EmbeddedBroker;

const std::string generator_program = VIRELLE_GENERATOR_PATH;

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

// A fixture data set in a scratch folder: cascade k has (k % 4) + 1 tweets whose own times start at 0 and grow,
// message "c<k>-<j>" and magnitude k + j / 4. Cascades are listed in the order of their tweets.
class FixtureDataSet {
 public:
  explicit FixtureDataSet(int cascades) {
    std::string pattern = (std::filesystem::temp_directory_path() / "generator-program-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    folder_ = pattern;
    std::ofstream tweets(path("tweets.csv"));
    std::ofstream cascade_lines(path("cascades.csv"));
    tweets << "time,magnitude,info\n";
    cascade_lines << "first,last\n";
    int line = 0;
    for (int k = 0; k < cascades; ++k) {
      const int count = k % 4 + 1;
      std::vector<std::uint64_t> times;
      for (int j = 0; j < count; ++j) {
        const std::uint64_t own = j == 0 ? 0 : times.back() + static_cast<std::uint64_t>((k * 7 + j * 13) % 40);
        times.push_back(own);
        tweets << own << "," << k + j / 4.0 << ",c" << k << "-" << j << "\n";
        std::ostringstream m;
        m << k + j / 4.0;
        expected_[k].push_back({"c" + std::to_string(k) + "-" + std::to_string(j), own, m.str()});
      }
      cascade_lines << line + 1 << "," << line + count << "\n";
      line += count;
    }
    tweet_count_ = static_cast<std::size_t>(line);
  }
  ~FixtureDataSet() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // Adds a line to the cascades file, as it stands (for broken data sets).
  void append_cascade_line(const std::string& line) const {
    std::ofstream(path("cascades.csv"), std::ios::app) << line << "\n";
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

  const auto run = run_program(generator_program, {params});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Parmeters : \n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("\n\n\n\nDataset files read\n")) << run.out;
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

TEST(GeneratorProgram, MoreWorkersThanCascadesLeavesSomeWorkersIdle) {
  const FixtureDataSet data(3);
  const auto topic = test_support::unique_topic_name("replay-idle");
  EmbeddedBroker broker({topic});
  const auto params = data.params_file("params.txt", broker.bootstrap(), topic, "number_of_threads 5\n");

  const auto run = run_program(generator_program, {params});
  ASSERT_EQ(run.status, 0) << run.err;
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

  const auto run = run_program(generator_program, {params});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("\n\n\n\nDataset files read\n")) << run.out;
  EXPECT_TRUE(std::filesystem::exists(data.path("cascades.idx"))) << "the datasets are still opened and indexed";
  test_support::ReadLimits limits;
  limits.idle = std::chrono::seconds(2);
  EXPECT_TRUE(test_support::read_topic(broker.bootstrap(), topic, limits).empty());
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
  const std::map<std::string, std::optional<std::string>> seed{{"GENERATOR_SEED", "20240601"}};

  auto replay = [&](const std::string& topic, const std::string& settings) {
    const auto params = data.params_file(topic + ".txt", broker.bootstrap(), topic, settings);
    const auto run = run_program(generator_program, {params}, seed);
    EXPECT_EQ(run.status, 0) << run.err;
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

// A cascade naming tweets past the end of the tweets file fails in the worker that reads it: the program must end
// with a non-zero status and the error's message, not hang or end quietly.
TEST(GeneratorProgram, AWorkersErrorEndsTheProgramWithItsMessage) {
  const FixtureDataSet data(6);
  data.append_cascade_line("2,400");
  const auto topic = test_support::unique_topic_name("replay-broken");
  EmbeddedBroker broker({topic});
  const auto params = data.params_file("params.txt", broker.bootstrap(), topic, "number_of_threads 2\n");

  const auto run = run_program(generator_program, {params});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("is out of range"), std::string::npos) << run.err;
}

TEST(GeneratorProgram, PrintsTheUsageLineForAnyOtherArgumentCount) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a", "b"}}) {
    const auto run = run_program(generator_program, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Usage : " + generator_program + " params_file\n");
    EXPECT_EQ(run.err, "");
  }
}

// Refused before any worker starts, so nothing needs a broker here.
TEST(GeneratorProgram, RefusesABadSeedOrAccelerationFactorWithAClearMessage) {
  const FixtureDataSet data(2);
  struct Case {
    const char* what;
    std::string settings;
    std::optional<std::string> seed;
    std::string message;
  };
  const Case cases[] = {
      {"zero factor", "time_acceleration_factor 0\n", std::nullopt,
       "time_acceleration_factor must be a positive finite number, got 0"},
      {"negative factor", "time_acceleration_factor -5\n", std::nullopt,
       "time_acceleration_factor must be a positive finite number, got -5"},
      {"malformed seed", "", "12x",
       "GENERATOR_SEED must be a decimal number from 0 to 4294967295, got \"12x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto params = data.params_file("params.txt", "127.0.0.1:9", "unused", c.settings);
    const auto run = run_program(generator_program, {params}, {{"GENERATOR_SEED", c.seed}});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace virelle
