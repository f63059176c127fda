// The collector where Kafka users live: rebalances, SIGKILL and restarts, collectors joining and
// leaving a group mid-stream, through the real broker that `./run test` starts. The generator
// replays a synthesized data set live, and what the collectors publish is judged against the
// reference of the collector's rules, computed from the input as the broker holds it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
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
#include "tests/support/topic_io.hpp"

namespace virelle::pipeline_test {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::unique_topic_name;

class CollectorGuarantees : public PipelineRun {
 protected:
  // The settings of a collector in exactly-once mode with its own transactional id, and the same
  // for its group instance id (as the defaults would be for collectors on machines of their own);
  // a member that dies is dropped from the group after 6 s, or, with `client_session`, after the
  // client's default session timeout (45 s).
  static std::string exactly_once(const std::string& transactional_id, bool client_session = false) {
    return "[consumerConfig]\n" +
           std::string(client_session ? "" : "session.timeout.ms=6000\nheartbeat.interval.ms=1000\n") +
           "group.instance.id=" + transactional_id +
           "\n[processing]\nguarantee=exactly_once\ncommit_interval_ms=100\ntransactional_id=" + transactional_id +
           "\n";
  }

  // What the group has committed on each partition of the input topic (0 where nothing yet).
  std::vector<std::int64_t> committed_offsets(const std::string& group, const std::string& topic, int partitions) {
    std::vector<std::int64_t> offsets;
    for (int p = 0; p < partitions; ++p)
      offsets.push_back(std::max<std::int64_t>(0, test_support::committed_offset(bootstrap, group, topic, p)));
    return offsets;
  }

  // What the group has committed over every partition of the input topic.
  std::int64_t committed_total(const std::string& group, const std::string& topic, int partitions) {
    const auto offsets = committed_offsets(group, topic, partitions);
    return std::accumulate(offsets.begin(), offsets.end(), std::int64_t{0});
  }

  // The replay is still under way before `step`, which needs it. Its end means that the steps
  // before took the machine longer than the data set's replay lasts, not that a program failed
  // (that shows in the generator's status and output, given with the failure).
  static void expect_replay_under_way(ChildProcess& generator, const std::string& step) {
    if (generator.running()) return;
    const auto status = generator.waitFor(0ms);
    FAIL() << "the replay ended before " << step << ": the machine is too slow for this test's data (the generator "
           << "ended with status " << status.value_or(-1) << "): " << generator.standardError();
  }

  // Waits until the commits of `group` on the input topic satisfy `done` (given the committed
  // offset of each partition), failing at once when a collector ends, and when the replay ends
  // first: `step`, which comes next, needs it under way.
  template <typename Done>
  void wait_for_commits(const std::string& group, const std::string& topic, int partitions, Done done,
                        const std::string& what, const std::vector<ChildProcess*>& collectors,
                        ChildProcess& generator, const std::string& step) {
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (!done(committed_offsets(group, topic, partitions))) {
      ASSERT_NO_FATAL_FAILURE(expect_replay_under_way(generator, step));
      for (ChildProcess* collector : collectors) ASSERT_TRUE(collector->running()) << collector->standardError();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the group did not commit " << what << " in 180 s";
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_NO_FATAL_FAILURE(expect_replay_under_way(generator, step));
  }

  // Waits until `collector` says that it has taken `partitions` partitions of the input, their
  // state restored. Its predecessor, if killed, is then out of the group and its last transaction
  // settled (the collector fences it when it starts): what the group commits from then on is this
  // collector's work. Fails when the collector ends, and when the replay ends first: `step` needs
  // it under way.
  static void wait_until_taken(ChildProcess& collector, std::size_t partitions, ChildProcess& generator,
                               const std::string& step) {
    const std::string taken = "collector: took partition ";
    const auto count_taken = [&] {
      const std::string errors = collector.standardError();
      std::size_t count = 0;
      for (auto at = errors.find(taken); at != std::string::npos; at = errors.find(taken, at + taken.size())) ++count;
      return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (count_taken() < partitions) {
      ASSERT_NO_FATAL_FAILURE(expect_replay_under_way(generator, step));
      ASSERT_TRUE(collector.running()) << collector.standardError();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the collector did not take " << partitions << " partitions in 180 s: " << collector.standardError();
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_NO_FATAL_FAILURE(expect_replay_under_way(generator, step));
  }

  // Waits until `collector` has written a line beginning with `line`, failing at once when a
  // collector ends, and when the replay ends first: `step` needs it under way.
  static void wait_for_line(ChildProcess& collector, const std::string& line,
                            const std::vector<ChildProcess*>& collectors, ChildProcess& generator,
                            const std::string& step) {
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (collector.standardError().find(line) == std::string::npos) {
      ASSERT_NO_FATAL_FAILURE(expect_replay_under_way(generator, step));
      for (ChildProcess* other : collectors) ASSERT_TRUE(other->running()) << other->standardError();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "no line \"" << line << "\" in 180 s: " << collector.standardError();
      std::this_thread::sleep_for(20ms);
    }
  }

  // Reads the group's committed offsets of every partition again and again until `collector` has
  // written a line beginning with `line`. `last` becomes the last reading taken before the line
  // came (one after which the collector had not written it yet), and is left as it is when there
  // was none; `readings` counts them. Fails as wait_for_line does.
  void offsets_until_line(const std::string& group, const std::string& topic, int partitions, ChildProcess& collector,
                          const std::string& line, std::vector<std::int64_t>& last, int& readings,
                          const std::vector<ChildProcess*>& collectors, ChildProcess& generator,
                          const std::string& step) {
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    for (;;) {
      auto offsets = committed_offsets(group, topic, partitions);
      if (collector.standardError().find(line) != std::string::npos) return;
      last = std::move(offsets);
      ++readings;
      ASSERT_NO_FATAL_FAILURE(expect_replay_under_way(generator, step));
      for (ChildProcess* other : collectors) ASSERT_TRUE(other->running()) << other->standardError();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "no line \"" << line << "\" in 180 s: " << collector.standardError();
      std::this_thread::sleep_for(20ms);
    }
  }

  // Waits until the group has committed at least `total` events over every partition.
  void wait_for_total(const std::string& group, const std::string& topic, int partitions, std::int64_t total,
                      const std::vector<ChildProcess*>& collectors, ChildProcess& generator, const std::string& step) {
    wait_for_commits(
        group, topic, partitions,
        [&](const std::vector<std::int64_t>& offsets) {
          return std::accumulate(offsets.begin(), offsets.end(), std::int64_t{0}) >= total;
        },
        std::to_string(total) + " events", collectors, generator, step);
  }

  // Waits until the group has committed beyond `before` on every partition: with one partition
  // each, every member has worked since.
  void wait_for_progress_everywhere(const std::string& group, const std::string& topic,
                                    const std::vector<std::int64_t>& before,
                                    const std::vector<ChildProcess*>& collectors, ChildProcess& generator,
                                    const std::string& step) {
    wait_for_commits(
        group, topic, static_cast<int>(before.size()),
        [&](const std::vector<std::int64_t>& offsets) {
          for (std::size_t p = 0; p < before.size(); ++p)
            if (offsets[p] <= before[p]) return false;
          return true;
        },
        "anything new on every partition", collectors, generator, step);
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

  // A replay of some 40 s: 1200 cascades (some 10,000 tweets), six workers on a topic of two
  // partitions (worker i writes to partition i modulo 2). It outlasts the steps that need it under
  // way, each taking a few seconds (a killed collector stays in the group for its 6 s session),
  // with room for a machine a few times slower.
  ReplaySettings live_replay() const { return {.workers = 6, .cascades_in_flight = 8, .acceleration = 2400}; }

  // A replay of some 20 s in which every one of four partitions gets events many times a second:
  // four workers of 16 cascades each, started at most 10 minutes (simulated) apart.
  static ReplaySettings dense_replay() {
    return {.workers = 4, .cascades_in_flight = 16, .acceleration = 600, .start_range_minutes = 10};
  }
};

// SIGKILL at random moments while the collector works, each time a new one with the same
// transactional id and group instance id, at once: what read_committed readers see is exactly the
// output of one uninterrupted collector, no message missing, none repeated. As a static member of
// the group, the new one takes the killed one's place and its partitions at once, without waiting
// for the group to drop the killed member at its session timeout (the client's default, 45 s,
// here): the test prints how long that took.
TEST_F(CollectorGuarantees, ExactlyOnceOutputSurvivesSigkillsAtRandomMoments) {
  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(21, 1200));
  const Topics topics = fresh_topics("eos-kill", 2);
  const std::string group = unique_topic_name("eos-kill");
  const std::string config =
      write_config("collector.ini", topics, group, exactly_once(group + "-collector", true));
  const auto events = static_cast<std::int64_t>(tweet_count(data));

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::cout << "kill moments drawn with seed " << seed << "\n";
  // Each collector is killed at a random moment of its work once it has made its first commit (the
  // catching up after its start): when the group has committed a random number of further events,
  // up to a twentieth of the input (some 2 s of the replay).
  std::uniform_int_distribution<std::int64_t> further(0, events / 20);
  auto collector = std::make_unique<ChildProcess>(collector_program, std::vector<std::string>{config});
  // The replay starts once the first collector is in the group, so that all of it is left for the
  // kills.
  test_support::wait_for_stable_group(bootstrap, group, 1, 2);
  ChildProcess generator(generator_program, {write_params(data, topics.input, live_replay())});
  const auto replay_start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> restarted;
  for (int kill = 1; kill <= 3; ++kill) {
    const std::string step = "kill " + std::to_string(kill);
    ASSERT_NO_FATAL_FAILURE(wait_until_taken(*collector, 2, generator, step));
    if (restarted)
      std::cout << "the restarted collector had its 2 partitions again "
                << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *restarted)
                       .count()
                << " ms after its start\n";
    ASSERT_NO_FATAL_FAILURE(wait_for_total(group, topics.input, 2, committed_total(group, topics.input, 2) + 1,
                                           {collector.get()}, generator, step));
    const std::int64_t moment = committed_total(group, topics.input, 2) + further(random);
    ASSERT_NO_FATAL_FAILURE(wait_for_total(group, topics.input, 2, moment, {collector.get()}, generator, step));
    collector->signal(SIGKILL);
    ASSERT_EQ(collector->waitFor(30s), 128 + SIGKILL);
    std::cout << "killed collector " << kill << " "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - replay_start)
                     .count()
              << " s into the replay, once the group had committed " << committed_total(group, topics.input, 2)
              << " of " << events << " events (drawn: at least " << moment << ")\n";
    collector = std::make_unique<ChildProcess>(collector_program, std::vector<std::string>{config});
    restarted = std::chrono::steady_clock::now();
  }
  ASSERT_NO_FATAL_FAILURE(wait_until_taken(*collector, 2, generator, "the last restart"));
  std::cout << "the restarted collector had its 2 partitions again "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *restarted)
                   .count()
            << " ms after its start\n";
  const ReferenceOutput expected = finish_replay(generator, data, topics, group);
  stop_collector(*collector, "last collector");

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
  auto a = std::make_unique<ChildProcess>(collector_program, std::vector<std::string>{config("a")});
  test_support::wait_for_stable_group(bootstrap, group, 1, 2);
  ChildProcess generator(generator_program, {write_params(data, topics.input, live_replay())});
  ASSERT_NO_FATAL_FAILURE(wait_for_total(group, topics.input, 2, 1, {a.get()}, generator, "collector b joined"));

  auto b = std::make_unique<ChildProcess>(collector_program, std::vector<std::string>{config("b")});
  test_support::wait_for_stable_group(bootstrap, group, 2, 2);
  // Both work, each on its partition, before a dies; b takes a's partition once the group drops a.
  ASSERT_NO_FATAL_FAILURE(wait_for_progress_everywhere(group, topics.input, committed_offsets(group, topics.input, 2),
                                                       {a.get(), b.get()}, generator, "collector a was killed"));
  a->signal(SIGKILL);
  ASSERT_EQ(a->waitFor(30s), 128 + SIGKILL);
  test_support::wait_for_stable_group(bootstrap, group, 1, 2);
  ASSERT_NO_FATAL_FAILURE(wait_for_progress_everywhere(group, topics.input, committed_offsets(group, topics.input, 2),
                                                       {b.get()}, generator, "collector c joined"));
  ChildProcess c(collector_program, {config("c")});
  test_support::wait_for_stable_group(bootstrap, group, 2, 2);
  ASSERT_NO_FATAL_FAILURE(wait_for_progress_everywhere(group, topics.input, committed_offsets(group, topics.input, 2),
                                                       {b.get(), &c}, generator, "the last move"));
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
  const auto settings = [&](const std::string& name) {
    return "[consumerConfig]\nsession.timeout.ms=6000\nheartbeat.interval.ms=1000\ngroup.instance.id=" + group + "-" +
           name + "\n";
  };
  ChildProcess a(collector_program, {write_config("a.ini", topics, group, settings("a"))});
  test_support::wait_for_stable_group(bootstrap, group, 1, 2);
  ChildProcess generator(generator_program, {write_params(data, topics.input, live_replay())});
  ASSERT_NO_FATAL_FAILURE(wait_for_total(group, topics.input, 2, 1, {&a}, generator, "the second collector joined"));

  auto b = std::make_unique<ChildProcess>(collector_program,
                                          std::vector<std::string>{write_config("b.ini", topics, group, settings("b"))});
  test_support::wait_for_stable_group(bootstrap, group, 2, 2);
  // Both work, each on its partition, before b leaves.
  ASSERT_NO_FATAL_FAILURE(wait_for_progress_everywhere(group, topics.input, committed_offsets(group, topics.input, 2),
                                                       {&a, b.get()}, generator, "the second collector left"));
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
  // A payload may be allowed more than once: a cascade whose events all lie within its last
  // window has a final series equal, byte for byte, to its partial series of that window.
  for (const auto& m : series) {
    EXPECT_TRUE(allowed_series.contains(m.payload)) << "not what the rules give: " << m.payload;
    repeated += seen.count(m.payload);
    seen.insert(m.payload);
  }
  for (const auto& m : sizes)
    EXPECT_TRUE(allowed_sizes.contains(m.key.value_or("") + " " + m.payload)) << "not what the rules give: "
                                                                               << m.payload;
  std::cout << "published " << series.size() << " series (" << repeated << " repeated) and " << sizes.size()
            << " size messages; one collector alone would publish " << expected.series.size() << " and "
            << expected.sizes.size() << " (cascades under way when their partition moved are not reported)\n";
  EXPECT_GT(series.size(), expected.series.size() / 3);
}

// Event `index` of cascade `cascade` of the quiet source of `partition` (100 + the partition,
// apart from the generator's workers 0 to 3). Quiet cascades have their times below the smallest
// window and their source no event later than that, so none is ever due or retired: they add only
// state, which whoever takes their partition must read back.
test_support::OutgoingMessage quiet_event(int partition, int cascade, int index) {
  return {std::to_string(100 + partition),
          std::string("{\"type\": \"") + (index == 0 ? "tweet" : "retweet") + "\", \"msg\": \"quiet\", \"t\": " +
              std::to_string(cascade % 250 + index) + ", \"m\": 1, \"tweet_id\": " + std::to_string(cascade) +
              ", \"info\": \"cascade=" + std::to_string(cascade) + "\"}",
          partition};
}

// `cascades` quiet cascades of `events` events on each of `partitions` partitions.
std::vector<test_support::OutgoingMessage> quiet_cascades(int partitions, int cascades, int events) {
  std::vector<test_support::OutgoingMessage> messages;
  messages.reserve(static_cast<std::size_t>(partitions * cascades * events));
  for (int p = 0; p < partitions; ++p)
    for (int c = 0; c < cascades; ++c)
      for (int e = 0; e < events; ++e) messages.push_back(quiet_event(p, c, e));
  return messages;
}

// The partition numbers of the lines of `errors` that begin with `line` ("collector: gave up
// partitions 1, 3 of topic ...", "collector: took partition 2 of topic ...").
std::set<std::int32_t> partitions_in_lines(const std::string& errors, const std::string& line) {
  std::set<std::int32_t> partitions;
  for (auto at = errors.find(line); at != std::string::npos; at = errors.find(line, at + line.size())) {
    const auto end = errors.find(" of topic", at);
    std::string numbers = errors.substr(at + line.size(), end - at - line.size());
    for (std::size_t from = 0; from < numbers.size();) {
      const auto comma = numbers.find(',', from);
      partitions.insert(std::stoi(numbers.substr(from, comma - from)));
      from = comma == std::string::npos ? numbers.size() : comma + 1;
    }
  }
  return partitions;
}

// A newcomer reads the state of the partitions it takes while the collector that keeps the others
// goes on with them. The first collector owns the four partitions, with a large state of quiet
// cascades on each, and works through the replay when the second joins. Between the moment the
// group has moved two partitions to the second and the moment the second says that it has taken
// one (its state read and rebuilt), the first commits an event written then to each of the two it
// keeps. In the end the output is exactly that of one collector.
TEST_F(CollectorGuarantees, ExactlyOnceRestoreOfANewcomerDoesNotStopThePartitionsThatStay) {
  constexpr int partitions = 4;
  // Some 1 to 3 s of reading for the second collector, on a machine shared with the others
  // (its restore reads about a million saved events a second).
  constexpr int quiet_per_partition = 240000;
  constexpr int quiet_events = 2;
  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(24, 1200));
  const Topics topics = fresh_topics("eos-flow", partitions);
  const std::string group = unique_topic_name("eos-flow");
  const auto config = [&](const std::string& name) {
    return write_config(name + ".ini", topics, group, exactly_once(group + "-" + name));
  };
  const auto quiet = quiet_cascades(partitions, quiet_per_partition, quiet_events);
  const auto test_start = std::chrono::steady_clock::now();
  const auto seconds_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  test_support::produce_messages(bootstrap, topics.input, quiet, 300s);
  ChildProcess a(collector_program, {config("a")});
  test_support::wait_until_group_caught_up(bootstrap, group, topics.input, 300s);
  std::cout << "collector a read " << quiet.size() << " events of quiet cascades " << seconds_since(test_start)
            << " s into the test\n";

  // The replay starts now that a has all of the state, and b joins once a works on every partition.
  // It must still be under way when b has read the state, which under the sanitizers takes several
  // times as long as in a plain build: a third of the usual pace, about a minute.
  ReplaySettings replay = dense_replay();
  replay.acceleration = 200;
  ChildProcess generator(generator_program, {write_params(data, topics.input, replay)});
  const auto quiet_end = static_cast<std::int64_t>(quiet_per_partition * quiet_events);
  ASSERT_NO_FATAL_FAILURE(wait_for_commits(
      group, topics.input, partitions,
      [&](const std::vector<std::int64_t>& offsets) {
        return std::all_of(offsets.begin(), offsets.end(), [&](std::int64_t offset) { return offset > quiet_end; });
      },
      "replayed events on every partition", {&a}, generator, "collector b joined"));
  ChildProcess b(collector_program, {config("b")});

  // a gives two partitions up, and the group hands them to b.
  const std::string gave_up = "collector: gave up partitions ";
  const std::string took = "collector: took partition ";
  ASSERT_NO_FATAL_FAILURE(wait_for_line(a, gave_up, {&a, &b}, generator, "b's restore"));
  const std::set<std::int32_t> moved = partitions_in_lines(a.standardError(), gave_up);
  ASSERT_EQ(moved.size(), 2u) << a.standardError();
  std::vector<std::int32_t> staying;
  for (std::int32_t p = 0; p < partitions; ++p)
    if (!moved.count(p)) staying.push_back(p);
  const auto settled = test_support::wait_for_stable_group(bootstrap, group, 2, partitions);
  EXPECT_TRUE(std::any_of(settled.members.begin(), settled.members.end(), [&](const auto& member) {
    return std::set<std::int32_t>(member.partitions.begin(), member.partitions.end()) == moved;
  })) << "the group gave b other partitions than those a gave up";

  // From now until b's first "took partition" line, b is reading state. An event written now to
  // each partition that stays with a is work that a has for sure: a must commit it (and what came
  // before) meanwhile.
  const auto window_start = std::chrono::steady_clock::now();
  const auto before = committed_offsets(group, topics.input, partitions);
  std::vector<test_support::OutgoingMessage> probes;
  for (const std::int32_t p : staying) probes.push_back(quiet_event(p, quiet_per_partition, 0));
  test_support::produce_messages(bootstrap, topics.input, probes);
  const auto probed = test_support::end_offsets(bootstrap, topics.input);
  ASSERT_EQ(b.standardError().find(took), std::string::npos)
      << "b had taken a partition before the events for a were written: its state is read too fast to watch "
         "anything meanwhile, make the quiet state larger: "
      << b.standardError();
  std::vector<std::int64_t> last = before;
  int readings = 0;
  ASSERT_NO_FATAL_FAILURE(offsets_until_line(group, topics.input, partitions, b, took, last, readings, {&a, &b},
                                             generator, "the end of b's restore"));
  std::cout << "b took its first partition " << seconds_since(window_start) << " s after the group moved partitions "
            << *moved.begin() << " and " << *moved.rbegin() << " to it; " << readings
            << " readings of the offsets meanwhile:";
  for (const std::int32_t p : staying)
    std::cout << " partition " << p << " from " << before[p] << " to " << last[p] << " (input end after the event "
              << "for a: " << probed[p] << ")";
  std::cout << "\n";
  for (const std::int32_t p : staying)
    EXPECT_GE(last[p], probed[p]) << "partition " << p << " stayed with a, but a did not commit the event written "
                                  << "to it while b read the state of the others (committed " << before[p]
                                  << " when b was given them, " << last[p] << " at the last reading before b took one)";

  ASSERT_NO_FATAL_FAILURE(wait_until_taken(b, 2, generator, "the end of the replay"));
  EXPECT_EQ(partitions_in_lines(b.standardError(), took), moved) << b.standardError();
  const std::string b_errors = b.standardError();
  for (auto at = b_errors.find(took); at != std::string::npos; at = b_errors.find(took, at + took.size()))
    std::cout << "b: " << b_errors.substr(at, b_errors.find('\n', at) - at) << "\n";

  EXPECT_EQ(generator.waitFor(600s), 0) << generator.standardError();
  test_support::wait_until_group_caught_up(bootstrap, group, topics.input, 300s);
  stop_collector(a, "collector a");
  stop_collector(b, "collector b");
  const auto input = kcat_read(bootstrap, topics.input);
  EXPECT_EQ(input.size(), quiet.size() + probes.size() + tweet_count(data));
  const ReferenceOutput expected = reference_collector(input, pipeline_settings);
  EXPECT_EQ(expected.undecodable, 0u);
  EXPECT_GE(expected.open.size(), quiet.size() / quiet_events) << "the quiet cascades stay open";
  const auto series = kcat_read(bootstrap, topics.series);
  const auto sizes = kcat_read(bootstrap, topics.sizes);
  std::cout << "published " << series.size() << " series and " << sizes.size() << " size messages; expected "
            << expected.series.size() << " and " << expected.sizes.size() << "; " << seconds_since(test_start)
            << " s in all\n";
  EXPECT_GT(expected.sizes.size(), 100u);
  EXPECT_EQ(compare_unordered(expected.series, series, "series"), "");
  EXPECT_EQ(compare_unordered(expected.sizes, sizes, "sizes"), "");
}

}  // namespace
}  // namespace virelle::pipeline_test
