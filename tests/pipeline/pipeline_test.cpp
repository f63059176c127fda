// The generator and the collector together, through the real broker that `./run test` starts
// (VIRELLE_KAFKA_BOOTSTRAP): a synthesized data set is replayed, the collector consumes the
// stream, and kcat reads every topic back. What the collector must publish is computed here, by
// the reference in reference_collector.hpp, from the input exactly as the broker holds it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/pipeline/pipeline_fixture.hpp"
#include "tests/pipeline/reference_collector.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/kafka_admin.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace virelle::pipeline_test {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::ConsumedMessage;
using test_support::unique_topic_name;

using Pipeline = PipelineRun;
const CollectorSettings& settings = pipeline_settings;

// A few hundred cascades of 1 to 300 tweets, none lasting an hour (so none has a pause as long as
// the termination delay), with messages full of commas, quotes, braces and backslashes.
std::vector<std::string> synth_args(int seed) { return pipeline_synth_args(seed, 300); }

std::size_t final_series_count(const ReferenceOutput& out) {
  std::set<std::string> reported;
  for (const auto& size : out.sizes) reported.insert(cid_of(size.payload));
  return reported.size();
}

// Waits until consumer group `group` has no member left. A member killed without leaving is
// dropped once its session expires; from then on the broker refuses its commits (they name a
// member and generation that the group no longer has), so what the group has committed stays.
void wait_for_empty_group(const std::string& bootstrap, const std::string& group) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    std::string seen;
    try {
      const auto description = test_support::describe_group(bootstrap, group);
      if (description.state == "Empty" && description.members.empty()) return;
      seen = description.state + " with " + std::to_string(description.members.size()) + " member(s)";
    } catch (const std::runtime_error& error) {
      seen = error.what();  // the coordinator busy with the group
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the group kept its killed member for 120 s: " << seen;
    std::this_thread::sleep_for(250ms);
  }
}

// One collector reading a single-partition topic sees the events in the broker's order, so its
// output is fixed up to the order of cascades that end at the same time.
TEST_F(Pipeline, CollectorPublishesExactlyWhatItsRulesGiveForTheReplayedStream) {
  const DataSet data = synthesize(dir.file("data"), synth_args(11));
  const Topics topics = fresh_topics("exact", 1);
  const std::string group = unique_topic_name("exact-collector");
  ChildProcess collector(collector_program, {write_config("collector.ini", topics, group)});

  run_generator(write_params(data, topics.input, {.workers = 3, .cascades_in_flight = 8, .acceleration = 20000}), 11);
  test_support::wait_until_group_caught_up(bootstrap, group, topics.input);
  stop_collector(collector, "collector");

  const auto input = kcat_read(bootstrap, topics.input);
  ASSERT_EQ(input.size(), tweet_count(data)) << "the generator replays every tweet once";
  const ReferenceOutput expected = reference_collector(input, settings);
  ASSERT_EQ(expected.undecodable, 0u);
  // The run shows what it is meant to show: partial series for both windows, final series,
  // cascades too small to report, and cascades that end at the same time.
  std::map<std::string, std::size_t> partials;
  std::size_t tied = 0;
  for (const auto& s : expected.series) {
    if (s.tie_group >= 0) ++tied;
    for (const double w : settings.windows)
      if (s.payload.find(",\"T_obs\":" + fixed(w) + ",") != std::string::npos) ++partials[fixed(w)];
  }
  EXPECT_GT(partials[fixed(300)], 50u);
  EXPECT_GT(partials[fixed(1200)], 20u);
  EXPECT_GT(final_series_count(expected), 80u);
  std::cout << "input: " << input.size() << " tweet events; expected: " << expected.series.size()
            << " series (" << final_series_count(expected) << " final), " << expected.sizes.size()
            << " size messages, " << tied << " final series of cascades ending together, " << expected.open.size()
            << " cascades left open\n";

  EXPECT_EQ(compare_published(expected.series, kcat_read(bootstrap, topics.series), "series"), "");
  EXPECT_EQ(compare_published(expected.sizes, kcat_read(bootstrap, topics.sizes), "size"), "");
}

// A replayed cascade, as the input topic shows it.
struct Replayed {
  std::int32_t source = 0;
  std::uint64_t cascade = 0;
  std::vector<TweetEvent> events;
};

// The collector advances a source's time only with that source's events: a cascade is retired
// by a later event of its own worker, at least the termination delay after the cascade's last
// tweet. Each worker's last cascades have no such event and stay open; every other cascade of
// at least min_cascade_size tweets is reported with all its tweets, checked here against the
// data files themselves.
TEST_F(Pipeline, EveryCascadeIsReportedInFullExceptEachWorkersLastOnes) {
  const DataSet data = synthesize(dir.file("data"), synth_args(12));
  const Topics topics = fresh_topics("every", 1);
  const std::string group = unique_topic_name("every-collector");
  ChildProcess collector(collector_program, {write_config("collector.ini", topics, group)});
  run_generator(write_params(data, topics.input, {.workers = 4, .cascades_in_flight = 6, .acceleration = 20000}), 12);
  test_support::wait_until_group_caught_up(bootstrap, group, topics.input);
  stop_collector(collector, "collector");

  // Group the input by replayed cascade (its event identifier).
  std::map<std::string, Replayed> replayed;
  std::map<std::int32_t, std::int64_t> last_time_of_source;
  for (const auto& message : kcat_read(bootstrap, topics.input)) {
    const auto event = decode_tweet_event(message);
    ASSERT_TRUE(event) << message.payload;
    Replayed& r = replayed[event->cid];
    if (r.events.empty()) r = {event->source, event->cascade, {}};
    ASSERT_EQ(r.source, event->source) << "one cascade, one worker";
    ASSERT_EQ(r.cascade, event->cascade) << "one event identifier, one cascade";
    r.events.push_back(*event);
    auto& last = last_time_of_source[event->source];
    last = std::max(last, event->t);
  }

  // Every cascade of the data set was replayed once, tweet by tweet, as the files hold it.
  ASSERT_EQ(replayed.size(), data.cascades.size());
  std::set<std::uint64_t> cascades_seen;
  for (const auto& [cid, r] : replayed) {
    ASSERT_TRUE(cascades_seen.insert(r.cascade).second) << "cascade " << r.cascade << " replayed twice";
    ASSERT_LT(r.cascade, data.cascades.size());
    const auto& tweets = data.cascades[r.cascade];
    ASSERT_EQ(r.events.size(), tweets.size()) << "cascade " << r.cascade;
    for (std::size_t i = 0; i < tweets.size(); ++i) {
      EXPECT_EQ(r.events[i].type, i == 0 ? "tweet" : "retweet");
      EXPECT_EQ(r.events[i].msg, tweets[i].message);
      EXPECT_EQ(r.events[i].t - r.events[0].t, tweets[i].time - tweets[0].time) << "cascade " << r.cascade;
      EXPECT_EQ(r.events[i].m, static_cast<std::int32_t>(std::lround(tweets[i].magnitude)));
    }
  }

  // Which cascades must stay open, and which must be reported, from the rule above alone.
  std::map<std::int32_t, std::vector<std::string>> open_by_source;
  std::set<std::string> open, reported;
  for (const auto& [cid, r] : replayed) {
    const double t_end = r.events.back().t;
    if (last_time_of_source[r.source] - t_end < settings.terminated) {
      open.insert(cid);
      open_by_source[r.source].push_back(cid);
    } else if (static_cast<double>(r.events.size()) >= settings.min_cascade_size) {
      reported.insert(cid);
    }
  }
  std::cout << "Cascades left open: no later event of their worker comes " << settings.terminated
            << " s after their last tweet.\n";
  for (const auto& [source, cids] : open_by_source) {
    std::cout << "  worker " << source << " (last event at t=" << last_time_of_source[source] << "):";
    for (const auto& cid : cids) {
      const auto& r = replayed[cid];
      std::cout << " cascade " << r.cascade << " (" << r.events.size() << " tweets, last at t=" << r.events.back().t
                << ")";
    }
    std::cout << "\n";
  }
  EXPECT_EQ(open_by_source.size(), 4u) << "every worker's last cascade stays open";
  EXPECT_GT(reported.size(), 80u);

  // The reference agrees on which cascades stay open.
  const auto input = kcat_read(bootstrap, topics.input);
  std::set<std::string> reference_open;
  for (const auto& c : reference_collector(input, settings).open) reference_open.insert(c.cid);
  EXPECT_EQ(reference_open, open);

  // Each reported cascade: its final series, with every tweet, and one size message per window.
  const auto series = kcat_read(bootstrap, topics.series);
  const auto sizes = kcat_read(bootstrap, topics.sizes);
  std::multiset<std::string> series_texts;
  for (const auto& s : series) series_texts.insert(s.payload);
  std::multiset<std::pair<std::string, std::string>> size_messages;
  std::set<std::string> sized;
  for (const auto& s : sizes) {
    size_messages.insert({s.key.value_or("(no key)"), s.payload});
    sized.insert(cid_of(s.payload));
  }
  for (const auto& cid : reported) {
    const auto& r = replayed[cid];
    const auto& tweets = data.cascades[r.cascade];
    std::vector<double> times, magnitudes;
    for (const auto& tweet : tweets) {
      times.push_back(static_cast<double>(r.events[0].t + (tweet.time - tweets[0].time)));
      magnitudes.push_back(static_cast<double>(std::lround(tweet.magnitude)));
    }
    EXPECT_EQ(series_texts.count(series_text(cid, tweets[0].message, times.back(), times, magnitudes)), 1u)
        << "final series of cascade " << r.cascade << " (cid " << cid << ")";
    for (const double w : settings.windows)
      EXPECT_EQ(size_messages.count({fixed(w), size_text(cid, tweets.size(), times.back())}), 1u)
          << "size message of cascade " << r.cascade << " (cid " << cid << ") for window " << w;
  }
  // Open cascades and small ones have no size message (and so no final series).
  EXPECT_EQ(sized, reported);
  EXPECT_EQ(sizes.size(), reported.size() * settings.windows.size());
}

// Four partitions, four workers, two collectors in one consumer group: the group splits the
// partitions, so each worker's events (one key, one partition) reach exactly one collector.
// A third collector in a group of its own reads everything alone.
TEST_F(Pipeline, TwoCollectorsInOneGroupShareTheWorkAndTogetherMatchOneAlone) {
  const DataSet data = synthesize(dir.file("data"), synth_args(13));
  const Topics topics_a = fresh_topics("scale-a", 4);
  const Topics topics_b{topics_a.input, unique_topic_name("scale-b-series"), unique_topic_name("scale-b-sizes")};
  const Topics topics_solo{topics_a.input, unique_topic_name("scale-solo-series"),
                           unique_topic_name("scale-solo-sizes")};
  for (const auto* t : {&topics_b, &topics_solo}) {
    test_support::create_topic(bootstrap, t->series, 1);
    test_support::create_topic(bootstrap, t->sizes, 1);
  }
  const std::string group = unique_topic_name("scale-shared");
  const std::string solo_group = unique_topic_name("scale-solo");
  // Two members of one group on one machine: each its own group instance id.
  ChildProcess a(collector_program, {write_config("a.ini", topics_a, group, "group.instance.id=" + group + "-a\n")});
  ChildProcess b(collector_program, {write_config("b.ini", topics_b, group, "group.instance.id=" + group + "-b\n")});
  ChildProcess solo(collector_program, {write_config("solo.ini", topics_solo, solo_group)});
  // The replay starts once both groups have settled, so that no partition changes hands with a
  // cascade under way.
  const auto shared = test_support::wait_for_stable_group(bootstrap, group, 2, 4);
  test_support::wait_for_stable_group(bootstrap, solo_group, 1, 4);
  for (const auto& member : shared.members) EXPECT_EQ(member.partitions.size(), 2u);

  run_generator(write_params(data, topics_a.input, {.workers = 4, .cascades_in_flight = 6, .acceleration = 20000}),
                13);
  test_support::wait_until_group_caught_up(bootstrap, group, topics_a.input);
  test_support::wait_until_group_caught_up(bootstrap, solo_group, topics_a.input);
  stop_collector(a, "collector a");
  stop_collector(b, "collector b");
  stop_collector(solo, "collector solo");

  const auto input = kcat_read(bootstrap, topics_a.input);
  ASSERT_EQ(input.size(), tweet_count(data));
  // Worker i writes to partition i modulo 4: the four workers use the four partitions.
  std::set<std::int32_t> busy_partitions;
  for (const auto& m : input) {
    busy_partitions.insert(m.partition);
    ASSERT_TRUE(m.key.has_value());
    EXPECT_EQ(m.partition, std::stoi(*m.key) % 4) << "worker " << *m.key;
  }
  EXPECT_EQ(busy_partitions.size(), 4u);
  const ReferenceOutput expected = reference_collector(input, settings);

  const auto series_a = kcat_read(bootstrap, topics_a.series), sizes_a = kcat_read(bootstrap, topics_a.sizes);
  const auto series_b = kcat_read(bootstrap, topics_b.series), sizes_b = kcat_read(bootstrap, topics_b.sizes);
  const auto series_solo = kcat_read(bootstrap, topics_solo.series);
  const auto sizes_solo = kcat_read(bootstrap, topics_solo.sizes);
  std::cout << "input partitions in use: " << busy_partitions.size() << "; collector a published "
            << series_a.size() << " series and " << sizes_a.size() << " size messages, collector b "
            << series_b.size() << " and " << sizes_b.size() << ", the lone collector " << series_solo.size()
            << " and " << sizes_solo.size() << "\n";
  // Both collectors worked (each has two of the partitions, so two workers' events).
  EXPECT_FALSE(series_a.empty());
  EXPECT_FALSE(series_b.empty());

  // No cascade is reported by both.
  std::set<std::string> cids_a, cids_b;
  for (const auto* list : {&series_a, &sizes_a})
    for (const auto& m : *list) cids_a.insert(cid_of(m.payload));
  for (const auto* list : {&series_b, &sizes_b})
    for (const auto& m : *list) cids_b.insert(cid_of(m.payload));
  std::vector<std::string> both;
  std::set_intersection(cids_a.begin(), cids_a.end(), cids_b.begin(), cids_b.end(), std::back_inserter(both));
  EXPECT_TRUE(both.empty()) << both.size() << " cascades reported by both collectors, e.g. cid " << both.front();

  // Together they publish what the lone collector publishes, and what the rules give.
  auto series_ab = series_a, sizes_ab = sizes_a;
  series_ab.insert(series_ab.end(), series_b.begin(), series_b.end());
  sizes_ab.insert(sizes_ab.end(), sizes_b.begin(), sizes_b.end());
  EXPECT_EQ(compare_unordered(as_published(series_solo), series_ab, "series of a and b against the lone one"), "");
  EXPECT_EQ(compare_unordered(as_published(sizes_solo), sizes_ab, "sizes of a and b against the lone one"), "");
  EXPECT_EQ(compare_unordered(expected.series, series_solo, "series of the lone collector"), "");
  EXPECT_EQ(compare_unordered(expected.sizes, sizes_solo, "sizes of the lone collector"), "");
  EXPECT_GT(final_series_count(expected), 80u);
}

// SIGKILL part-way through a replay, then a new collector in the same group. The consumer commits
// its position every few seconds, so the new one resumes at the last commit: it processes the
// messages after it again, and, never having seen the first tweet of the cascades that began
// before it, ignores their retweets. Its output is exactly what the rules give for the input from
// the committed offset on; the cascades that begin after the restart are reported in full.
TEST_F(Pipeline, RestartAfterSigkillResumesFromTheCommittedOffset) {
  const DataSet data = synthesize(dir.file("data"), synth_args(14));
  const Topics topics = fresh_topics("restart", 1);
  const std::string group = unique_topic_name("restart-collector");
  // The group drops a member that has stopped heartbeating after 6 s, the least the broker allows.
  const std::string config = write_config("collector.ini", topics, group,
                                           "[consumerConfig]\nsession.timeout.ms=6000\nheartbeat.interval.ms=1000\n");
  // About half a minute of replay: it outlasts the kill at a third of it and the wait for the group
  // to drop the killed member (6 to 9 s), so that cascades begin after the restart.
  ChildProcess generator(generator_program, {write_params(data, topics.input, {.workers = 3,
                                                                               .cascades_in_flight = 8,
                                                                               .acceleration = 1600})});
  auto first = std::make_unique<ChildProcess>(collector_program, std::vector<std::string>{config});

  // Part-way: once the collector has committed a third of the events.
  const auto third = static_cast<std::int64_t>(tweet_count(data) / 3);
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (test_support::committed_offset(bootstrap, group, topics.input) < third) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the collector did not commit a third of the events";
    ASSERT_TRUE(first->running()) << first->standardError();
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(generator.running()) << "the replay ended before the collector committed a third of it: the "
                                      "machine is too slow for this test's data; "
                                   << generator.standardError();
  first->signal(SIGKILL);
  ASSERT_EQ(first->waitFor(30s), 128 + SIGKILL);
  // A commit that the killed collector had sent may still land until the group drops it: the
  // offset committed then is the one the next member resumes from.
  ASSERT_NO_FATAL_FAILURE(wait_for_empty_group(bootstrap, group));
  const std::int64_t resume = test_support::committed_offset(bootstrap, group, topics.input);
  first.reset();

  ChildProcess second(collector_program, {config});
  // Messages from this offset on were produced after the restart.
  const std::int64_t after_restart = test_support::end_offsets(bootstrap, topics.input).at(0);
  ASSERT_TRUE(generator.running()) << "the replay ended before the restart: the machine is too slow for this "
                                      "test's data; "
                                   << generator.standardError();
  ASSERT_EQ(generator.waitFor(600s), 0) << generator.standardError();
  test_support::wait_until_group_caught_up(bootstrap, group, topics.input, 300s);
  stop_collector(second, "restarted collector");

  const auto input = kcat_read(bootstrap, topics.input);
  ASSERT_EQ(input.size(), tweet_count(data));
  ASSERT_GT(resume, 0);
  ASSERT_LE(resume, after_restart);
  ASSERT_LT(after_restart, static_cast<std::int64_t>(input.size()))
      << "nothing was replayed after the restart: the machine is too slow for this test's data";
  const std::vector<ConsumedMessage> resumed_input(input.begin() + resume, input.end());
  const ReferenceOutput whole = reference_collector(input, settings);
  const ReferenceOutput resumed = reference_collector(resumed_input, settings);

  // The topics hold what the killed collector published, a beginning of what one collector
  // would publish for the whole input, followed by what the new one published for the input from
  // the committed offset on.
  const auto series = kcat_read(bootstrap, topics.series);
  const auto sizes = kcat_read(bootstrap, topics.sizes);
  ASSERT_GE(series.size(), resumed.series.size());
  ASSERT_GE(sizes.size(), resumed.sizes.size());
  const auto split = [](const std::vector<ConsumedMessage>& all, std::size_t tail) {
    const auto at = all.begin() + static_cast<std::ptrdiff_t>(all.size() - tail);
    return std::make_pair(std::vector<ConsumedMessage>(all.begin(), at), std::vector<ConsumedMessage>(at, all.end()));
  };
  const auto [series_before, series_after] = split(series, resumed.series.size());
  const auto [sizes_before, sizes_after] = split(sizes, resumed.sizes.size());
  EXPECT_EQ(compare_prefix(whole.series, series_before, "series before the kill"), "");
  EXPECT_EQ(compare_prefix(whole.sizes, sizes_before, "sizes before the kill"), "");
  EXPECT_EQ(compare_published(resumed.series, series_after, "series after the restart"), "");
  EXPECT_EQ(compare_published(resumed.sizes, sizes_after, "sizes after the restart"), "");

  // Cascades that begin after the restart: reported as the whole run would report them.
  std::set<std::string> begun_after_restart;
  for (const auto& m : input)
    if (m.offset >= after_restart)
      if (const auto e = decode_tweet_event(m); e && e->type == "tweet") begun_after_restart.insert(e->cid);
  std::multiset<std::string> sizes_published_after;
  for (const auto& m : sizes_after) sizes_published_after.insert(m.payload);
  std::size_t checked = 0;
  for (const auto& s : whole.sizes) {
    if (!begun_after_restart.count(cid_of(s.payload))) continue;
    EXPECT_GE(sizes_published_after.count(s.payload), 1u) << s.payload;
    ++checked;
  }
  EXPECT_GT(checked, 0u) << "no cascade that began after the restart was reported";

  // What the restart lost and repeated, by design.
  std::set<std::string> reported_before, reported_after;
  for (const auto& m : sizes_before) reported_before.insert(cid_of(m.payload));
  for (const auto& m : sizes_after) reported_after.insert(cid_of(m.payload));
  std::size_t lost = 0, repeated = 0;
  for (const auto& s : whole.sizes) {
    const std::string cid = cid_of(s.payload);
    if (!reported_before.count(cid) && !reported_after.count(cid)) ++lost;
    if (reported_before.count(cid) && reported_after.count(cid)) ++repeated;
  }
  std::multiset<std::string> series_published_before;
  for (const auto& m : series_before) series_published_before.insert(m.payload);
  std::size_t series_twice = 0;
  for (const auto& m : series_after) series_twice += series_published_before.count(m.payload) > 0 ? 1 : 0;
  const std::size_t windows = settings.windows.size();
  std::cout << "killed after offset " << resume << " was committed; restarted when the topic held " << after_restart
            << " of " << input.size() << " events. Final reports: " << final_series_count(whole)
            << " for one uninterrupted collector; " << reported_before.size() << " before the kill, "
            << reported_after.size() << " after the restart; " << repeated / windows << " cascades reported twice, "
            << series_twice << " series messages published twice, " << lost / windows
            << " lost (begun before the committed offset, still open at the kill); " << checked / windows
            << " begun after the restart, all in full.\n";
}

}  // namespace
}  // namespace virelle::pipeline_test
