// Processors rebuilt from their saved state carry on exactly as the ones that wrote it: the
// journal's records are collected as a compacted state topic would keep them, processors are
// rebuilt from them at several points of a stream, and what they publish afterwards, joined to
// what was published before the cut, is what one uninterrupted run publishes. Posts go through
// real producers to the in-process mock cluster.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collectorParams.hpp"
#include "mock_cluster.hpp"
#include "loop/processor_table.hpp"
#include "state/state_journal.hpp"
#include "state/state_rebuild.hpp"
#include "temp_file.hpp"
#include "virelleProducer.hpp"

namespace virelle {
namespace {

using testing::MockCluster;
using testing::TempFile;

struct StreamEvent {
  std::int32_t partition = 0;
  Tweet tweet;
  std::string cid;
};

// Two sources on two partitions; cascade ids drawn from a small pool, so that ids are retired,
// forgotten and taken again; retweets of unknown, live and retired ids.
std::vector<StreamEvent> random_stream(unsigned seed, int length) {
  std::mt19937 random(seed);
  std::vector<StreamEvent> stream;
  std::int32_t now[2] = {0, 0};
  for (int i = 0; i < length; ++i) {
    const int source = static_cast<int>(random() % 2);
    now[source] += static_cast<std::int32_t>(random() % 25);
    StreamEvent e;
    e.partition = source;
    e.tweet.type = random() % 4 == 0 ? "tweet" : "retweet";
    e.tweet.source = source;
    e.tweet.msg = "msg " + std::to_string(i) + (i % 7 == 0 ? ", with \"quotes\"" : "");
    // Some without an info: both forms of a live cascade's record.
    e.tweet.info = i % 3 == 0 ? "" : "cascade=" + std::to_string(i);
    e.tweet.t = now[source];
    e.tweet.m = static_cast<std::int32_t>(random() % 5);
    e.cid = std::to_string(random() % 12);
    stream.push_back(e);
  }
  return stream;
}

// What a compacted topic keeps of the records: the last value per partition and key.
using SavedState = std::map<std::int32_t, saved_records>;

void keep(SavedState& saved, state_journal& journal) {
  journal.flush([&saved](std::int32_t partition, const std::string& key, const std::string* value) {
    if (value == nullptr) saved[partition].erase(key);
    else saved[partition][key] = *value;
  });
}

class StateRebuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster = std::make_unique<MockCluster>(); }
  static void TearDownTestSuite() { cluster.reset(); }

  // Processors with a journal and producers of their own, writing to fresh topics in the JSON
  // form, which shows each cascade's info.
  struct Collector {
    Collector(const params::collector& config, const std::string& name)
        : series_topic("series-" + name),
          sizes_topic("sizes-" + name),
          series((cluster->createTopic(series_topic), series_topic),
                 Configuration{{"bootstrap.servers", cluster->bootstraps()}}, result_format::json),
          sizes((cluster->createTopic(sizes_topic), sizes_topic),
                Configuration{{"bootstrap.servers", cluster->bootstraps()}}, result_format::json),
          journal(config.times.observation),
          processors(series, sizes, config, &journal) {}

    void process(const StreamEvent& e) {
      processors.of(e.partition, static_cast<std::int32_t>(e.tweet.source)).process(e.tweet, e.cid);
    }

    std::string series_topic, sizes_topic;
    serie_Producer series;
    size_Producer sizes;
    state_journal journal;
    processor_table processors;
  };

  static std::unique_ptr<MockCluster> cluster;
};

std::unique_ptr<MockCluster> StateRebuild::cluster;

TEST_F(StateRebuild, RebuiltProcessorsCarryOnExactlyAsTheOriginals) {
  // A repeated window, a window of 0, a delay that retires cascades often.
  const TempFile file(
      "[times]\nobservation=40\nobservation=0\nobservation=40\nobservation=90\nterminated=60\n"
      "[cascade]\nmin_cascade_size=2\n");
  const params::collector config(file.path());
  const std::vector<StreamEvent> stream = random_stream(7, 600);

  Collector whole(config, "whole");
  for (const auto& e : stream) whole.process(e);
  const auto expected_series = testing::read_topic(cluster->bootstraps(), whole.series_topic);
  const auto expected_sizes = testing::read_topic(cluster->bootstraps(), whole.sizes_topic);
  ASSERT_GT(expected_series.size(), 50u);
  ASSERT_GT(expected_sizes.size(), 20u);

  for (const std::size_t cut : {1u, 97u, 300u, 599u}) {
    SCOPED_TRACE("cut after event " + std::to_string(cut));
    const std::string name = std::to_string(cut);
    // The first part, its journal flushed now and then as commits would.
    SavedState saved;
    Collector before(config, "before-" + name);
    for (std::size_t i = 0; i < cut; ++i) {
      before.process(stream[i]);
      if (i % 13 == 0) keep(saved, before.journal);
    }
    keep(saved, before.journal);

    Collector after(config, "after-" + name);
    for (auto& [partition, records] : saved) rebuild_partition(partition, records, after.processors, after.journal);
    EXPECT_EQ(after.processors.openCascades(), before.processors.openCascades());
    // The rebuilt journal saves on from there: rebuild once more part-way.
    SavedState saved_again = saved;
    for (std::size_t i = cut; i < stream.size(); ++i) {
      after.process(stream[i]);
      if (i % 17 == 0) keep(saved_again, after.journal);
    }

    // What was published before the cut, then after it, kind by kind.
    const auto series_of = [](const Collector& c) {
      return testing::payloads(testing::read_topic(cluster->bootstraps(), c.series_topic));
    };
    const auto sizes_of = [](const Collector& c) {
      return testing::payloads(testing::read_topic(cluster->bootstraps(), c.sizes_topic));
    };
    auto series = series_of(before);
    for (const auto& s : series_of(after)) series.push_back(s);
    auto sizes = sizes_of(before);
    for (const auto& s : sizes_of(after)) sizes.push_back(s);
    EXPECT_EQ(series, testing::payloads(expected_series));
    EXPECT_EQ(sizes, testing::payloads(expected_sizes));
  }
}

TEST_F(StateRebuild, IncompleteOrForeignRecordsAreRefusedSayingWhy) {
  const TempFile file("[times]\nobservation=40\nterminated=60\n[cascade]\nmin_cascade_size=2\n");
  const params::collector config(file.path());
  SavedState saved;
  {
    Collector writer(config, "writer");
    StreamEvent e;
    e.tweet.type = "tweet";
    e.tweet.t = 1;
    e.cid = "c";
    writer.process(e);
    for (int t = 2; t < 70; ++t) {
      e.tweet.type = "retweet";
      e.tweet.t = t;
      writer.process(e);
      if (t == 64) keep(saved, writer.journal);
    }
    keep(saved, writer.journal);
  }
  ASSERT_EQ(saved[0].size(), 3u) << "one id record and two segments of events, written at two flushes";
  // The segment holding the first 64 events (its count, a one-byte varint, follows version and kind).
  const auto is_first_segment = [](const std::string& key, const std::string& value) {
    return key[1] == 'S' && value.size() > 2 && value[2] == 64;
  };
  const struct {
    const char* name;
    std::function<void(saved_records&)> damage;
    const char* message;
  } cases[] = {
      {"first segment missing",
       [&](saved_records& r) {
         for (auto it = r.begin(); it != r.end(); ++it)
           if (is_first_segment(it->first, it->second)) { r.erase(it); return; }
       },
       "segment at event 64 of cascade \"c\" of source 0: the events before it end at event 0 (events 0 to 63 "
       "are missing)"},
      {"another format version", [](saved_records& r) { r.emplace(std::string("\x02K\0\0\0\0x", 7), "\x02R"); },
       "format version 2"},
      {"truncated cascade record",
       [](saved_records& r) {
         for (auto& [key, value] : r)
           if (key[1] == 'K') value.resize(5);
       },
       "truncated"},
      // The events would be put at other places than they were saved at: the journal, which goes on from
      // where a cascade's saved events end, would then overwrite some of them.
      {"first segment cut to its first event",
       [&](saved_records& r) {
         // Times from 1 on, one apart, magnitudes 0: each event takes two bytes.
         for (auto& [key, value] : r)
           if (is_first_segment(key, value)) value = value.substr(0, 2) + '\x01' + value.substr(3, 2);
       },
       "segment at event 64 of cascade \"c\" of source 0: the events before it end at event 1 (events 1 to 63 "
       "are missing)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saved_records damaged = saved[0];
    c.damage(damaged);
    Collector reader(config, std::string("reader-") + std::to_string(&c - cases));
    try {
      rebuild_partition(0, damaged, reader.processors, reader.journal);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(reader.processors.openCascades(), 0u);
    EXPECT_FALSE(reader.journal.hasChanges());
  }
}

}  // namespace
}  // namespace virelle
