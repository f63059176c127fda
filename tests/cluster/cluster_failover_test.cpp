// The pipeline on a replicated cluster (3 nodes, every topic with 3 replicas and
// min.insync.replicas=2) that loses a broker part-way through a replay: the leader of the input
// topic's partitions, or the coordinator of the collector's consumer group, is killed with SIGKILL
// and started again a few seconds later. One cluster serves every test of this program; it is
// started by the tests themselves (scripts/kafka cluster, free ports), when the real-broker tests
// are requested (VIRELLE_KAFKA_BOOTSTRAP, as `./run test` sets it) and the machine has room for it.
//
// Each test prints how long the failover stalled the pipeline (figures, not checks).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/cluster/delivery_check.hpp"
#include "tests/cluster/progress_samplers.hpp"
#include "tests/cluster/progress_watch.hpp"
#include "tests/pipeline/pipeline_fixture.hpp"
#include "tests/pipeline/reference_collector.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/kafka_admin.hpp"
#include "tests/support/kafka_cluster.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace virelle::cluster_test {
namespace {

using namespace std::chrono_literals;
using namespace pipeline_test;
using test_support::ChildProcess;
using test_support::KafkaCluster;
using test_support::TempDir;
using test_support::unique_topic_name;

constexpr int input_partitions = 4;

// Some 40 s of replay for the data sets below: four workers, one per input partition.
constexpr ReplaySettings four_workers{.workers = 4, .cascades_in_flight = 8, .acceleration = 3000};

// A quarter of the data set's tweets: the kill comes once the input holds that many.
std::int64_t quarter_of(const DataSet& data) { return static_cast<std::int64_t>(tweet_count(data) / 4); }

// The partition of an internal topic of `partitions` partitions (consumer offsets, transaction
// state) that holds `key` (a group id, a transactional id), as the broker places it:
// abs(String.hashCode) modulo the partition count, Integer.MIN_VALUE counting as 0.
std::size_t internal_partition(const std::string& key, std::size_t partitions) {
  std::uint32_t hash = 0;
  for (const unsigned char c : key) hash = 31 * hash + c;  // String.hashCode, for ASCII text
  const auto value = static_cast<std::int32_t>(hash);
  const std::int64_t magnitude = value == INT32_MIN ? 0 : std::abs(static_cast<std::int64_t>(value));
  return static_cast<std::size_t>(magnitude) % partitions;
}

// The leader of the partition of internal topic `topic` that holds `key`; -1 when the topic does
// not exist yet.
std::int32_t internal_leader(const std::string& bootstrap, const std::string& topic, const std::string& key) {
  try {
    const auto partitions = test_support::partition_states(bootstrap, topic);
    return partitions[internal_partition(key, partitions.size())].leader;
  } catch (const std::runtime_error&) {
    return -1;
  }
}

std::string node_list(const std::set<std::int32_t>& nodes) {
  std::string text;
  for (const auto node : nodes) text += (text.empty() ? "" : ", ") + std::to_string(node);
  return text.empty() ? "none" : text;
}

// Empty when `actual` holds every message of `expected` at least as often and nothing else; the
// copies beyond that are printed, not failed: at least once allows them.
std::string at_least_once_problems(const std::vector<Published>& expected,
                                   const std::vector<test_support::ConsumedMessage>& actual, const std::string& what) {
  std::map<std::string, int> balance;  // copies published minus copies expected
  std::set<std::string> known;
  for (const auto& message : expected) {
    const std::string text = message.key.value_or("") + " " + message.payload;
    --balance[text];
    known.insert(text);
  }
  for (const auto& message : actual) ++balance[message.key.value_or("") + " " + message.payload];
  std::size_t missing = 0, foreign = 0, repeated = 0;
  std::string example;
  for (const auto& [text, copies] : balance) {
    const bool is_expected = known.contains(text);
    if (copies < 0) {
      missing += static_cast<std::size_t>(-copies);
      if (example.empty()) example = "missing: " + text;
    } else if (copies > 0 && !is_expected) {
      foreign += static_cast<std::size_t>(copies);
      if (example.empty()) example = "not in the reference: " + text;
    } else {
      repeated += static_cast<std::size_t>(copies);
    }
  }
  std::cout << "at-least-once " << what << ": " << actual.size() << " published for " << expected.size()
            << " expected, " << repeated << " repeated\n";
  if (missing == 0 && foreign == 0) return "";
  return what + ": " + std::to_string(missing) + " missing, " + std::to_string(foreign) +
         " not in the reference; e.g. " + example;
}

// What the collectors' tests watch around a kill: the input stored, and the input committed by the
// exactly-once and the at-least-once collectors' groups.
class PipelineWatch {
 public:
  PipelineWatch(const std::string& bootstrap, const std::string& input, const std::string& group,
                const std::string& alo_group)
      : stored_(stored_messages(bootstrap, input)),
        committed_(committed_messages(bootstrap, group, input)),
        alo_committed_(committed_messages(bootstrap, alo_group, input)) {}

  void stop() {
    stored_.stop();
    committed_.stop();
    alo_committed_.stop();
  }

  void print_stalls(Clock::time_point killed_at) const {
    std::cout << "input writes: " << ProgressWatch::describe(stored_.longest_pause_after(killed_at), "the kill")
              << "\nexactly-once collector's commits: "
              << ProgressWatch::describe(committed_.longest_pause_after(killed_at), "the kill")
              << "\nat-least-once collector's commits: "
              << ProgressWatch::describe(alo_committed_.longest_pause_after(killed_at), "the kill") << "\n";
  }

 private:
  ProgressWatch stored_;
  ProgressWatch committed_;
  ProgressWatch alo_committed_;
};

class ClusterFailover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test_support::real_kafka_bootstrap()) {
      skip_reason = std::string(test_support::kafka_bootstrap_variable) +
                    " is not set: the real-broker tests are not requested (./run test sets it)";
      return;
    }
    if (const auto reason = KafkaCluster::unavailable_reason()) {
      skip_reason = "this machine cannot hold a Kafka cluster of 3 nodes now: " + *reason;
      return;
    }
    folder = std::make_unique<TempDir>();
    cluster = std::make_unique<KafkaCluster>(folder->file("cluster"));
    const auto started = Clock::now();
    try {
      cluster->start();
      std::cout << "cluster of 3 nodes at " << cluster->bootstrap() << " up in "
                << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count() << " s\n";
    } catch (const std::exception& error) {
      start_error = error.what();
    }
  }

  static void TearDownTestSuite() {
    cluster.reset();
    if (folder && ::testing::UnitTest::GetInstance()->failed_test_count() > 0) keep_logs();
    folder.reset();
  }

  // Copies the nodes' logs out of the folder that goes away, and says where.
  static void keep_logs() {
    namespace fs = std::filesystem;
    const fs::path kept = fs::temp_directory_path() / ("virelle-cluster-logs-" + std::to_string(::getpid()));
    std::error_code error;
    fs::create_directories(kept, error);
    for (int node = 1; node <= 3; ++node)
      fs::copy_file(folder->path() / "cluster" / ("node-" + std::to_string(node)) / "broker.log",
                    kept / ("node-" + std::to_string(node) + ".log"), fs::copy_options::overwrite_existing, error);
    std::cout << "the nodes' logs are kept in " << kept.string() << "\n";
  }

  void SetUp() override {
    if (skip_reason) GTEST_SKIP() << *skip_reason;
    ASSERT_EQ(start_error, "") << "the cluster did not start";
    bootstrap = cluster->bootstrap();
    // A node killed by an earlier test has caught up again: any one node may be lost now.
    test_support::wait_until_fully_replicated(bootstrap, 180s);
  }

  // Output topics of one partition and 3 replicas; the input topic is the test's to create.
  Topics name_topics(const std::string& stem) {
    Topics topics{unique_topic_name(stem + "-tweets"), unique_topic_name(stem + "-series"),
                  unique_topic_name(stem + "-sizes")};
    test_support::create_replicated_topic(bootstrap, topics.series, 1, 3);
    test_support::create_replicated_topic(bootstrap, topics.sizes, 1, 3);
    return topics;
  }

  // An input topic of 4 partitions, all led by node `leader`, with the other two nodes as followers.
  void create_input_led_by(const std::string& topic, std::int32_t leader) {
    std::vector<std::int32_t> others;
    for (std::int32_t node = 1; node <= cluster->nodes(); ++node)
      if (node != leader) others.push_back(node);
    std::vector<std::vector<std::int32_t>> replicas;
    for (int p = 0; p < input_partitions; ++p)
      replicas.push_back(p % 2 == 0 ? std::vector{leader, others[0], others[1]}
                                    : std::vector{leader, others[1], others[0]});
    test_support::create_topic_on_brokers(bootstrap, topic, replicas);
    // A new partition is led by its first replica once the controller has elected it. The node
    // asked may not know the topic yet (another node created it): that is asked again too.
    const auto deadline = Clock::now() + 30s;
    for (;;) {
      std::string seen;
      try {
        const auto partitions = test_support::partition_states(bootstrap, topic);
        if (std::all_of(partitions.begin(), partitions.end(), [&](const auto& p) { return p.leader == leader; }))
          break;
        seen = "not all led by node " + std::to_string(leader);
      } catch (const std::runtime_error& error) {
        seen = error.what();
      }
      ASSERT_LT(Clock::now(), deadline) << "the partitions of \"" << topic << "\": " << seen;
      std::this_thread::sleep_for(200ms);
    }
    wait_until_every_node_knows(topic);
  }

  // Waits until every node, asked on its own, knows `topic` and a leader for each partition: a node
  // learns of a new topic from the controller a little later than the one that created it, and a
  // program started at once may ask that node first.
  void wait_until_every_node_knows(const std::string& topic) {
    const auto deadline = Clock::now() + 30s;
    std::stringstream addresses(bootstrap);
    for (std::string node; std::getline(addresses, node, ',');) {
      for (;;) {
        std::string missing;
        try {
          const auto partitions = test_support::partition_states(node, topic);
          if (std::all_of(partitions.begin(), partitions.end(), [](const auto& p) { return p.leader >= 0; })) break;
          missing = "a partition without a leader";
        } catch (const std::runtime_error& error) {
          missing = error.what();
        }
        ASSERT_LT(Clock::now(), deadline) << "the node at " << node << " does not know \"" << topic << "\": " << missing;
        std::this_thread::sleep_for(200ms);
      }
    }
  }

  std::string write_params(const DataSet& data, const std::string& topic, const ReplaySettings& replay) {
    return dir.write("generator.params", generator_params(data, dir.path().string(), bootstrap, topic, replay));
  }

  // An exactly-once collector of `group` with the client's default session timeout, and a
  // transaction timeout longer than a failover, as the README advises for a cluster: with the
  // collector's 10 s, the broker may abort a transaction that a failover held open and fence the
  // collector.
  std::string write_exactly_once_config(const Topics& topics, const std::string& group) {
    return dir.write("collector.ini", collector_config(bootstrap, topics, pipeline_settings, group) +
                                          "[processing]\nguarantee=exactly_once\ncommit_interval_ms=100\n"
                                          "transactional_id=" + group + "-collector\n"
                                          "[producerConfig]\ntransaction.timeout.ms=60000\n");
  }

  // The node that coordinates `group` once `collector` has joined it and holds every input
  // partition; -1 (and a failure) when that does not happen.
  std::int32_t coordinator_once_joined(ChildProcess& collector, const std::string& group) {
    try {
      return test_support::wait_for_stable_group(bootstrap, group, 1, input_partitions).coordinator;
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what() << "\ncollector: " << collector.standardError();
      return -1;
    }
  }

  std::string write_at_least_once_config(const Topics& topics, const std::string& group) {
    return dir.write(group + ".ini", collector_config(bootstrap, topics, pipeline_settings, group));
  }

  // Waits until `group` has committed the whole input, failing at once if the collector ends.
  void wait_for_collector_to_catch_up(ChildProcess& collector, const std::string& group, const std::string& topic) {
    const auto deadline = Clock::now() + 300s;
    for (;;) {
      ASSERT_TRUE(collector.running()) << "the collector ended: " << collector.standardError();
      try {
        test_support::wait_until_group_caught_up(bootstrap, group, topic, 5s);
        return;
      } catch (const std::runtime_error& error) {
        ASSERT_LT(Clock::now(), deadline) << error.what() << "\ncollector: " << collector.standardError();
      }
    }
  }

  // Waits until the input topic holds `at_least` messages, while the programs work.
  void wait_for_stored(const std::string& topic, std::int64_t at_least, const std::vector<ChildProcess*>& programs) {
    const auto deadline = Clock::now() + 180s;
    for (;;) {
      const auto ends = test_support::end_offsets(bootstrap, topic);
      std::int64_t stored = 0;
      for (const auto end : ends) stored += end;
      if (stored >= at_least) return;
      for (ChildProcess* program : programs) ASSERT_TRUE(program->running()) << program->standardError();
      ASSERT_LT(Clock::now(), deadline) << "the replay stored " << stored << " of " << at_least << " tweets in 180 s";
      std::this_thread::sleep_for(200ms);
    }
  }

  // Kills node `node`, starts it again `down_for` later, and returns the moment of the kill.
  Clock::time_point kill_and_restart(std::int32_t node, std::chrono::seconds down_for) {
    const auto killed_at = Clock::now();
    cluster->kill(node);
    const auto [status, listing] = cluster->status();
    EXPECT_EQ(status, 3) << "not every node runs: " << listing;
    EXPECT_NE(listing.find("node " + std::to_string(node) + ": not running"), std::string::npos) << listing;
    std::this_thread::sleep_for(down_for);
    const auto restarting = Clock::now();
    cluster->restart(node);
    EXPECT_EQ(cluster->status().first, 0) << "every node runs again";
    std::cout << "node " << node << " killed, started again after " << down_for.count() << " s, answering "
              << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - restarting).count()
              << " s later\n";
    return killed_at;
  }

  // Checks that `input` holds every tweet once in its worker's order, and returns the reference
  // output of one uninterrupted collector for it.
  ReferenceOutput check_input(const DataSet& data, const std::string& topic) {
    const auto input = kcat_read(bootstrap, topic);
    EXPECT_EQ(delivery_problems(data, input, input_partitions), "");
    ReferenceOutput expected = reference_collector(input, pipeline_settings);
    EXPECT_EQ(expected.undecodable, 0u);
    return expected;
  }

  void expect_outputs(const ReferenceOutput& expected, const Topics& topics) {
    const auto series = kcat_read(bootstrap, topics.series);
    const auto sizes = kcat_read(bootstrap, topics.sizes);
    std::cout << "published " << series.size() << " series and " << sizes.size() << " size messages; expected "
              << expected.series.size() << " and " << expected.sizes.size() << "\n";
    EXPECT_GT(expected.sizes.size(), 50u) << "the run publishes enough to show something";
    EXPECT_EQ(compare_unordered(expected.series, series, "series"), "");
    EXPECT_EQ(compare_unordered(expected.sizes, sizes, "sizes"), "");
  }

  // The collector's state topic got the cluster's replication (the broker's default, 3), as the
  // collector creates it without a replication factor of its own.
  void expect_state_topic_replicated(const std::string& group) {
    const auto partitions = test_support::partition_states(bootstrap, group + "-state");
    EXPECT_EQ(partitions.size(), static_cast<std::size_t>(input_partitions));
    for (const auto& partition : partitions) EXPECT_EQ(partition.replicas.size(), 3u);
  }

  // The at-least-once collector's output topics (one partition, 3 replicas); it reads `topics.input`.
  Topics at_least_once_topics(const Topics& topics, const std::string& stem) {
    const Topics alo{topics.input, unique_topic_name(stem + "-alo-series"), unique_topic_name(stem + "-alo-sizes")};
    test_support::create_replicated_topic(bootstrap, alo.series, 1, 3);
    test_support::create_replicated_topic(bootstrap, alo.sizes, 1, 3);
    return alo;
  }

  // Every tweet once in the input; the exactly-once outputs (of `group`) equal the reference and its
  // state topic is replicated; the at-least-once outputs lack nothing.
  void expect_outputs_of_both_modes(const DataSet& data, const Topics& topics, const Topics& alo_topics,
                                    const std::string& group) {
    const ReferenceOutput expected = check_input(data, topics.input);
    expect_outputs(expected, topics);
    expect_state_topic_replicated(group);
    EXPECT_EQ(at_least_once_problems(expected.series, kcat_read(bootstrap, alo_topics.series), "series"), "");
    EXPECT_EQ(at_least_once_problems(expected.sizes, kcat_read(bootstrap, alo_topics.sizes), "sizes"), "");
  }

  static inline std::optional<std::string> skip_reason;
  static inline std::string start_error;
  static inline std::unique_ptr<TempDir> folder;
  static inline std::unique_ptr<KafkaCluster> cluster;

  std::string bootstrap;
  TempDir dir;
};

// The generator alone: the broker leading all four input partitions dies a quarter of the way
// through the replay and comes back a few seconds later. The idempotent producer retries what was
// not acknowledged on the new leaders: every tweet once, each worker's in order, exit status 0.
TEST_F(ClusterFailover, GeneratorDeliversEveryTweetOnceWhenTheInputLeaderIsKilled) {
  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(31, 600));
  const Topics topics{unique_topic_name("fail-leader-tweets"), "", ""};
  constexpr std::int32_t leader = 2;
  ASSERT_NO_FATAL_FAILURE(create_input_led_by(topics.input, leader));

  ProgressWatch stored(stored_messages(bootstrap, topics.input));
  ChildProcess generator(generator_program,
                         {write_params(data, topics.input, four_workers)},
                         {{"GENERATOR_SEED", "31"}});
  ASSERT_NO_FATAL_FAILURE(wait_for_stored(topics.input, quarter_of(data), {&generator}));
  ASSERT_TRUE(generator.running()) << "the replay ended before the kill: the machine is too slow for this test's "
                                      "data (the input held a quarter of it only as the replay ended); "
                                   << generator.standardError();
  const auto killed_at = kill_and_restart(leader, 3s);

  EXPECT_EQ(generator.waitFor(300s), 0) << generator.standardError();
  stored.stop();
  std::cout << "input writes: " << ProgressWatch::describe(stored.longest_pause_after(killed_at), "the kill")
            << "\n";
  check_input(data, topics.input);
}

// The same with a collector of each mode reading the input. What read_committed readers see of the
// exactly-once collector's outputs is exactly what one collector of an uninterrupted run
// publishes. The at-least-once collector carries on too and loses nothing; its producer is not
// idempotent, so a result whose acknowledgement the dead leader never sent may be stored twice.
TEST_F(ClusterFailover, CollectorsOfBothModesRideThroughTheLossOfTheInputLeader) {
  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(32, 800));
  const Topics topics = name_topics("fail-leader-eos");
  const Topics alo_topics = at_least_once_topics(topics, "fail-leader");
  const std::string group = unique_topic_name("fail-leader-eos");
  const std::string alo_group = unique_topic_name("fail-leader-alo");
  constexpr std::int32_t leader = 3;
  ASSERT_NO_FATAL_FAILURE(create_input_led_by(topics.input, leader));

  ChildProcess collector(collector_program, {write_exactly_once_config(topics, group)});
  ChildProcess alo_collector(collector_program,
                             {write_at_least_once_config(alo_topics, alo_group)});
  PipelineWatch watch(bootstrap, topics.input, group, alo_group);
  ChildProcess generator(generator_program,
                         {write_params(data, topics.input, four_workers)},
                         {{"GENERATOR_SEED", "32"}});
  ASSERT_NO_FATAL_FAILURE(wait_for_stored(topics.input, quarter_of(data), {&generator, &collector, &alo_collector}));
  ASSERT_TRUE(generator.running()) << "the replay ended before the kill: the machine is too slow for this test's "
                                      "data (the input held a quarter of it only as the replay ended); "
                                   << generator.standardError();
  const auto killed_at = kill_and_restart(leader, 3s);

  EXPECT_EQ(generator.waitFor(300s), 0) << generator.standardError();
  ASSERT_NO_FATAL_FAILURE(wait_for_collector_to_catch_up(collector, group, topics.input));
  ASSERT_NO_FATAL_FAILURE(wait_for_collector_to_catch_up(alo_collector, alo_group, topics.input));
  watch.stop();
  ASSERT_TRUE(collector.running()) << collector.standardError();
  stop_collector(collector, "exactly-once collector");
  stop_collector(alo_collector, "at-least-once collector");
  watch.print_stalls(killed_at);

  expect_outputs_of_both_modes(data, topics, alo_topics, group);
}

// The node that coordinates the collectors' consumer groups (the leader of the groups' partition
// of the consumer offsets topic) dies part-way and comes back: both collectors carry on; the
// exactly-once output loses and repeats nothing, the at-least-once output loses nothing.
TEST_F(ClusterFailover, CollectorsCarryOnWhenTheirGroupCoordinatorIsKilled) {
  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(33, 800));
  const Topics topics = name_topics("fail-coordinator");
  const Topics alo_topics = at_least_once_topics(topics, "fail-coordinator");
  const std::string group = unique_topic_name("fail-coordinator");
  test_support::create_replicated_topic(bootstrap, topics.input, input_partitions, 3);
  ASSERT_NO_FATAL_FAILURE(wait_until_every_node_knows(topics.input));

  ChildProcess collector(collector_program, {write_exactly_once_config(topics, group)});
  const std::int32_t coordinator = coordinator_once_joined(collector, group);
  ASSERT_GE(coordinator, 1) << "the group's description names its coordinator";
  ASSERT_EQ(coordinator, internal_leader(bootstrap, "__consumer_offsets", group))
      << "the coordinator leads the group's partition of the consumer offsets";
  // A group name that the same partition holds, so that the same node coordinates both groups.
  std::string alo_group;
  do alo_group = unique_topic_name("fail-coordinator-alo");
  while (internal_leader(bootstrap, "__consumer_offsets", alo_group) != coordinator);
  ChildProcess alo_collector(collector_program,
                             {write_at_least_once_config(alo_topics, alo_group)});
  ASSERT_EQ(coordinator_once_joined(alo_collector, alo_group), coordinator);

  PipelineWatch watch(bootstrap, topics.input, group, alo_group);
  ChildProcess generator(generator_program,
                         {write_params(data, topics.input, four_workers)},
                         {{"GENERATOR_SEED", "33"}});
  ASSERT_NO_FATAL_FAILURE(wait_for_stored(topics.input, quarter_of(data), {&generator, &collector, &alo_collector}));
  ASSERT_TRUE(generator.running()) << "the replay ended before the kill: the machine is too slow for this test's "
                                      "data (the input held a quarter of it only as the replay ended); "
                                   << generator.standardError();
  std::set<std::int32_t> led;
  const auto input_states = test_support::partition_states(bootstrap, topics.input);
  for (std::size_t p = 0; p < input_states.size(); ++p)
    if (input_states[p].leader == coordinator) led.insert(static_cast<std::int32_t>(p));
  std::cout << "killing node " << coordinator << ": coordinator of both groups; it also leads input partition(s) "
            << node_list(led) << "; the exactly-once collector's transaction coordinator is node "
            << internal_leader(bootstrap, "__transaction_state", group + "-collector") << "\n";
  const auto killed_at = kill_and_restart(coordinator, 3s);

  EXPECT_EQ(generator.waitFor(300s), 0) << generator.standardError();
  ASSERT_NO_FATAL_FAILURE(wait_for_collector_to_catch_up(collector, group, topics.input));
  ASSERT_NO_FATAL_FAILURE(wait_for_collector_to_catch_up(alo_collector, alo_group, topics.input));
  watch.stop();
  std::cout << "groups' coordinator now: node " << test_support::describe_group(bootstrap, group).coordinator << "\n";
  stop_collector(collector, "exactly-once collector");
  stop_collector(alo_collector, "at-least-once collector");
  watch.print_stalls(killed_at);

  expect_outputs_of_both_modes(data, topics, alo_topics, group);
}

}  // namespace
}  // namespace virelle::cluster_test
