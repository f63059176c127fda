// The collector where Kafka users live: rebalances, SIGKILL and restarts, collectors joining and
// leaving a group mid-stream, through the real broker that `./run test` starts. The generator
// replays a synthesized data set live, and what the collectors publish is judged against the
// reference of the collector's rules, computed from the input as the broker holds it.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/pipeline/pipeline_fixture.hpp"
#include "tests/pipeline/reference_collector.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/kafka_admin.hpp"
#include "tests/support/kafka_env.hpp"

namespace virelle::pipeline_test {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::unique_topic_name;

class CollectorGuarantees : public PipelineRun {
 protected:
  // The settings of a collector in exactly-once mode with its own transactional id; a member that
  // dies is dropped from the group after 6 s.
  static std::string exactly_once(const std::string& transactional_id) {
    return "[consumerConfig]\nsession.timeout.ms=6000\nheartbeat.interval.ms=1000\n"
           "[processing]\nguarantee=exactly_once\ncommit_interval_ms=100\ntransactional_id=" +
           transactional_id + "\n";
  }

  // What the group has committed over every partition of the input topic.
  std::int64_t committed_total(const std::string& group, const std::string& topic, int partitions) {
    std::int64_t total = 0;
    for (int p = 0; p < partitions; ++p)
      total += std::max<std::int64_t>(0, test_support::committed_offset(bootstrap, group, topic, p));
    return total;
  }

  // Waits until the group commits beyond `before`: the collectors are working.
  void wait_for_progress(const std::string& group, const std::string& topic, int partitions, std::int64_t before,
                         const std::vector<ChildProcess*>& collectors) {
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (committed_total(group, topic, partitions) <= before) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the group committed nothing new in 180 s";
      for (ChildProcess* collector : collectors) ASSERT_TRUE(collector->running()) << collector->standardError();
      std::this_thread::sleep_for(100ms);
    }
  }

  // Replays `data` to its end into `topics.input`, waits until `group` has read all of it, and
  // returns the reference output for what the broker holds.
  ReferenceOutput finish_replay(ChildProcess& generator, const DataSet& data, const Topics& topics,
                                const std::string& group) {
    EXPECT_EQ(generator.waitFor(600s), 0) << generator.standardError();
    test_support::wait_until_group_caught_up(bootstrap, group, topics.input, 300s);
    const auto input = kcat_read(bootstrap, topics.input);
    EXPECT_EQ(input.size(), tweet_count(data)) << "the generator replays every tweet once";
    std::set<std::int32_t> busy;
    for (const auto& message : input) busy.insert(message.partition);
    EXPECT_EQ(busy.size(), 2u) << "both partitions carry events, so that moving either moves cascades";
    ReferenceOutput expected = reference_collector(input, pipeline_settings);
    EXPECT_EQ(expected.undecodable, 0u);
    return expected;
  }

  // A replay of about a minute: 1200 cascades, six workers on a topic of two partitions (worker i
  // writes to partition i modulo 2).
  ReplaySettings live_replay() const { return {.workers = 6, .cascades_in_flight = 8, .acceleration = 3000}; }
};

// SIGKILL at random moments while the collector works, each time a new one with the same
// transactional id: what read_committed readers see is exactly the output of one uninterrupted
// collector, no message missing, none repeated.
TEST_F(CollectorGuarantees, ExactlyOnceOutputSurvivesSigkillsAtRandomMoments) {
  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(21, 1200));
  const Topics topics = fresh_topics("eos-kill", 2);
  const std::string group = unique_topic_name("eos-kill");
  const std::string config = write_config("collector.ini", topics, group, exactly_once(group + "-collector"));
  ChildProcess generator(generator_program, {write_params(data, topics.input, live_replay())});

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::cout << "kill moments drawn with seed " << seed << "\n";
  for (int kill = 0; kill < 3; ++kill) {
    ChildProcess collector(collector_program, {config});
    wait_for_progress(group, topics.input, 2, committed_total(group, topics.input, 2), {&collector});
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2000)(random)));
    ASSERT_TRUE(generator.running()) << "the replay ended before kill " << kill + 1;
    collector.signal(SIGKILL);
    ASSERT_EQ(collector.waitFor(30s), 128 + SIGKILL);
    std::cout << "killed collector " << kill + 1 << " once the group had committed "
              << committed_total(group, topics.input, 2) << " events\n";
  }
  ChildProcess last(collector_program, {config});
  const ReferenceOutput expected = finish_replay(generator, data, topics, group);
  stop_collector(last, "last collector");

  const auto series = kcat_read(bootstrap, topics.series);
  const auto sizes = kcat_read(bootstrap, topics.sizes);
  std::cout << "published " << series.size() << " series and " << sizes.size() << " size messages; expected "
            << expected.series.size() << " and " << expected.sizes.size() << "\n";
  EXPECT_GT(expected.sizes.size(), 100u);
  EXPECT_EQ(compare_unordered(expected.series, series, "series"), "");
  EXPECT_EQ(compare_unordered(expected.sizes, sizes, "sizes"), "");
}

// Collectors join and leave the group mid-stream, one of them by SIGKILL: the partitions and
// their cascades move between them, and the output is still exactly that of one collector.
TEST_F(CollectorGuarantees, ExactlyOnceOutputSurvivesCollectorsJoiningAndLeaving) {
  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(22, 1200));
  const Topics topics = fresh_topics("eos-move", 2);
  const std::string group = unique_topic_name("eos-move");
  const auto config = [&](const std::string& name) {
    return write_config(name + ".ini", topics, group, exactly_once(group + "-" + name));
  };
  ChildProcess generator(generator_program, {write_params(data, topics.input, live_replay())});

  auto a = std::make_unique<ChildProcess>(collector_program, std::vector<std::string>{config("a")});
  wait_for_progress(group, topics.input, 2, 0, {a.get()});
  auto b = std::make_unique<ChildProcess>(collector_program, std::vector<std::string>{config("b")});
  test_support::wait_for_stable_group(bootstrap, group, 2, 2);
  wait_for_progress(group, topics.input, 2, committed_total(group, topics.input, 2), {a.get(), b.get()});
  std::this_thread::sleep_for(1500ms);
  a->signal(SIGKILL);  // b takes a's partition once the group drops a
  ASSERT_EQ(a->waitFor(30s), 128 + SIGKILL);
  test_support::wait_for_stable_group(bootstrap, group, 1, 2);
  wait_for_progress(group, topics.input, 2, committed_total(group, topics.input, 2), {b.get()});
  ChildProcess c(collector_program, {config("c")});
  test_support::wait_for_stable_group(bootstrap, group, 2, 2);
  wait_for_progress(group, topics.input, 2, committed_total(group, topics.input, 2), {b.get(), &c});
  ASSERT_TRUE(generator.running()) << "the replay ended before the last move";
  stop_collector(*b, "collector b");  // c takes everything at once

  const ReferenceOutput expected = finish_replay(generator, data, topics, group);
  stop_collector(c, "collector c");

  const auto series = kcat_read(bootstrap, topics.series);
  const auto sizes = kcat_read(bootstrap, topics.sizes);
  std::cout << "published " << series.size() << " series and " << sizes.size() << " size messages; expected "
            << expected.series.size() << " and " << expected.sizes.size() << "\n";
  EXPECT_EQ(compare_unordered(expected.series, series, "series"), "");
  EXPECT_EQ(compare_unordered(expected.sizes, sizes, "sizes"), "");
}

// At least once: a second collector joins while the first works, then leaves; a partition goes to
// it and comes back. No event is applied twice: every published series and size message is one
// that the collector's rules give for its cascade (a series applied an event twice would hold
// that event's time twice).
TEST_F(CollectorGuarantees, AtLeastOnceRebalanceAppliesNoEventTwice) {
  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(23, 1200));
  const Topics topics = fresh_topics("alo-move", 2);
  const std::string group = unique_topic_name("alo-move");
  const std::string settings = "[consumerConfig]\nsession.timeout.ms=6000\nheartbeat.interval.ms=1000\n";
  ChildProcess generator(generator_program, {write_params(data, topics.input, live_replay())});
  ChildProcess a(collector_program, {write_config("a.ini", topics, group, settings)});
  wait_for_progress(group, topics.input, 2, 0, {&a});

  auto b = std::make_unique<ChildProcess>(collector_program,
                                          std::vector<std::string>{write_config("b.ini", topics, group, settings)});
  test_support::wait_for_stable_group(bootstrap, group, 2, 2);
  wait_for_progress(group, topics.input, 2, committed_total(group, topics.input, 2), {&a, b.get()});
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(generator.running()) << "the replay ended before the second collector left";
  stop_collector(*b, "collector b");
  EXPECT_NE(b->standardError().find("gave up partition"), std::string::npos) << b->standardError();

  const ReferenceOutput expected = finish_replay(generator, data, topics, group);
  stop_collector(a, "collector a");
  EXPECT_NE(a.standardError().find("gave up partition"), std::string::npos)
      << "the first collector gave a partition to the second: " << a.standardError();

  std::multiset<std::string> allowed_series, allowed_sizes;
  for (const auto& s : expected.series) allowed_series.insert(s.payload);
  for (const auto& s : expected.sizes) allowed_sizes.insert(*s.key + " " + s.payload);
  const auto series = kcat_read(bootstrap, topics.series);
  const auto sizes = kcat_read(bootstrap, topics.sizes);
  std::size_t repeated = 0;
  std::multiset<std::string> seen;
  for (const auto& m : series) {
    EXPECT_EQ(allowed_series.count(m.payload), 1u) << "not what the rules give: " << m.payload;
    repeated += seen.count(m.payload);
    seen.insert(m.payload);
  }
  for (const auto& m : sizes)
    EXPECT_EQ(allowed_sizes.count(m.key.value_or("") + " " + m.payload), 1u) << "not what the rules give: "
                                                                              << m.payload;
  std::cout << "published " << series.size() << " series (" << repeated << " repeated) and " << sizes.size()
            << " size messages; one collector alone would publish " << expected.series.size() << " and "
            << expected.sizes.size() << " (cascades under way when their partition moved are not reported)\n";
  EXPECT_GT(series.size(), expected.series.size() / 3);
}

}  // namespace
}  // namespace virelle::pipeline_test
