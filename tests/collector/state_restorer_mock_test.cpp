// The state read back from a state topic on the in-process mock cluster: used once it goes with the
// offset that the group committed, waited for while it is behind, refused when it stays behind or is
// ahead, with messages that name the topic, the partition, the offsets and the group.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "collectorParams.hpp"
#include "mock_cluster.hpp"
#include "loop/processor_table.hpp"
#include "state/state_codec.hpp"
#include "state/state_journal.hpp"
#include "state/state_restorer.hpp"
#include "temp_file.hpp"
#include "virelleProducer.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using testing::MockCluster;
using testing::TempFile;

// Writes state records to a topic of an in-process mock cluster and reads them back through a
// `state_restorer` into a processor table and a journal. The records come from a real
// `state_journal` or are encoded by hand with `state_record`. A test then gives the restorer a
// partition with the offset its group committed, steps it until it is idle, and compares the
// reported results and the open cascades. The tests share one cluster, so a counter keeps their
// topic names apart. This constant is the group that the refusal messages have to name.
constexpr const char* group = "restore-group";

// The common form of what a journal writes and what a test encodes by hand, so that `produce`
// takes both.
struct record {
  std::string key;
  std::optional<std::string> value;  // none: a tombstone
};

// Events differ in their time alone, and the source keeps its default. The cascade's id is not
// part of the event; it is given where the cascade is made.
Tweet event_at(std::int64_t t) {
  Tweet event;
  event.type = "retweet";
  event.msg = "m";
  event.t = t;
  event.m = 1;
  return event;
}

// The records a journal writes for input partition `partition`: `cascades` cascades of `events` events each, then a checkpoint.
std::vector<record> journal_records(std::int32_t partition, int cascades, int events,
                                    std::optional<std::int64_t> checkpoint) {
  // The same single window as the fixture's `observation=60`, from which the reading journal is
  // built.
  state_journal journal({60});
  // Held by pointer so that a cascade keeps its address while the vector grows: its later events
  // are flushed only after the next cascade has been added.
  std::vector<std::unique_ptr<tweetCascade>> kept;
  std::vector<record> out;
  const auto write = [&out](std::int32_t, const std::string& key, const std::string* value) {
    out.push_back({key, value ? std::optional<std::string>(*value) : std::nullopt});
  };
  // Cascade c starts at time c. Its first event goes out with its id record in the flush right
  // after `created`, the others as a second segment in the next flush. With 30 cascades of 5
  // events that makes segments of 1 and 4 events, so 3 records per cascade.
  for (int c = 0; c < cascades; ++c) {
    kept.push_back(std::make_unique<tweetCascade>(std::to_string(c), event_at(c), 1000));
    kept.back()->seq = static_cast<std::uint64_t>(c);
    journal.created(partition, 0, *kept.back());
    journal.flush(write);  // one transaction per cascade start: segments of several flushes
    for (int e = 1; e < events; ++e) {
      kept.back()->update(event_at(c + e));
      journal.extended(*kept.back());
    }
  }
  // Joins the last cascade's events in the final flush. With no value given, the state has
  // segments but no checkpoint, which is one of the refused cases.
  if (checkpoint) journal.checkpoint(partition, *checkpoint);
  journal.flush(write);
  return out;
}

// Each test gets a fixture of its own, with an empty processor table and journal and a fresh
// topic; the cluster alone outlives it.
class StateRestorer : public ::testing::Test {
 protected:
  // Must run before the first fixture is built, because the constructor asks the cluster for its
  // address and creates a topic on it.
  static void SetUpTestSuite() { cluster = std::make_unique<MockCluster>(); }
  static void TearDownTestSuite() { cluster.reset(); }

  // The producers are here because the processor table needs them; no test reads what they
  // publish. `terminated=1000` matches the delay given to the cascades made by hand.
  StateRestorer()
      : config_file("[times]\nobservation=60\nterminated=1000\n[cascade]\nmin_cascade_size=1\n"),
        config(config_file.path()),
        topic(std::string("state-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
              std::to_string(++topics)),
        series("series", Configuration{{"bootstrap.servers", cluster->bootstraps()}}),
        sizes("sizes", Configuration{{"bootstrap.servers", cluster->bootstraps()}}),
        journal(config.times.observation),
        processors(series, sizes, config, &journal) {
    // Two partitions, so that one can stay unwritten or be removed while the other is restored.
    cluster->createTopic(topic, 2);
  }

  // The ASSERT macros return from this function only, so a failure here is recorded but the
  // calling test goes on.
  void produce(std::int32_t partition, const std::vector<record>& records) {
    const ConfPtr conf = make_conf({{"bootstrap.servers", cluster->bootstraps()}});
    std::string errstr;
    const ProducerPtr producer(RdKafka::Producer::create(conf.get(), errstr));
    ASSERT_TRUE(producer) << errstr;
    for (const record& r : records) {
      // A null payload makes the record a tombstone, which differs from an empty value. With
      // RK_MSG_COPY the client copies the bytes, so the `const_cast` just satisfies the signature
      // and nothing is written through it.
      const auto code = producer->produce(topic, partition, RdKafka::Producer::RK_MSG_COPY,
                                          r.value ? const_cast<char*>(r.value->data()) : nullptr,
                                          r.value ? r.value->size() : 0, r.key.data(), r.key.size(), 0, nullptr);
      ASSERT_EQ(code, RdKafka::ERR_NO_ERROR);
    }
    // `produce` merely queues. Waiting here for the queue to drain puts the records on the topic
    // before a restorer looks for its end.
    ASSERT_EQ(producer->flush(10000), RdKafka::ERR_NO_ERROR);
  }

  // `limit` bounds the wait for a state that is behind. The reading client has a group id of its
  // own, distinct from `group`, whose committed offsets the state is compared with.
  state_restorer make_restorer(std::chrono::milliseconds limit) {
    Configuration options = state_reader_options();
    options.emplace_back("bootstrap.servers", cluster->bootstraps());
    options.emplace_back("group.id", "state-reader");
    return state_restorer(options, topic, group, limit);
  }

  // Steps until every partition is done; throws what the restorer throws.
  std::vector<restored_partition> restore_all(state_restorer& restorer) {
    // Partitions may finish in different steps and in either order, so the results are gathered
    // here and a test that depends on their order sorts them.
    std::vector<restored_partition> done;
    // Well above the longest limit used here, 60 s, so that the restorer's own refusal comes
    // first.
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!restorer.idle()) {
      // A `logic_error` is not a `runtime_error`, so the test of refusals cannot mistake a hang
      // for a refusal.
      if (std::chrono::steady_clock::now() > give_up) throw std::logic_error("the restorer never finished");
      for (const restored_partition& p : restorer.step(processors, journal, 100ms)) done.push_back(p);
    }
    return done;
  }

  static std::unique_ptr<MockCluster> cluster;
  // Counts on through the whole suite; the refusal test also draws its extra topic names from it.
  static int topics;
  // The order of these members matters: `config` reads the file, and `processors` is handed the
  // producers, the configuration and the journal, so it is built last and destroyed first.
  TempFile config_file;
  params::collector config;
  std::string topic;
  serie_Producer series;
  size_Producer sizes;
  state_journal journal;
  processor_table processors;
};

std::unique_ptr<MockCluster> StateRestorer::cluster;
int StateRestorer::topics = 0;

TEST_F(StateRestorer, RestoresAStateWhoseCheckpointIsTheCommittedOffset) {
  // 30 cascades of 5 events give 150 events in 30 * 3 + 1 = 91 records.
  produce(1, journal_records(1, 30, 5, 77));
  state_restorer restorer = make_restorer(30s);
  restorer.add(0, std::nullopt);  // a partition never written: fresh
  restorer.add(1, 77);
  std::vector<restored_partition> done = restore_all(restorer);
  ASSERT_EQ(done.size(), 2u);
  std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.partition < b.partition; });
  EXPECT_EQ(done[0].cascades, 0u);
  EXPECT_EQ(done[0].records, 0u);
  EXPECT_EQ(done[0].checkpoint, std::nullopt);
  EXPECT_EQ(done[1].cascades, 30u);
  EXPECT_EQ(done[1].events, 150u);
  EXPECT_EQ(done[1].records, 30u * 3u + 1u) << "an id record and two segments per cascade, one checkpoint";
  EXPECT_EQ(done[1].checkpoint, 77);
  EXPECT_EQ(processors.openCascades(), 30u);
  // Restoring must not mark the cascades as changed, or the next flush would write the whole state
  // again.
  EXPECT_FALSE(journal.hasChanges());
}

// Collectors that wrote chunks wrote no checkpoints: their state goes with whatever offset was committed.
TEST_F(StateRestorer, RestoresAStateOfTheEarlierFormWithoutCheckpoint) {
  // The first event is at 10 and the loop adds those at 11 to 79, so the cascade has 70 events:
  // one chunk of 64 and one of 6.
  tweetCascade cascade("old", event_at(10), 1000);
  for (int t = 11; t < 80; ++t) cascade.update(event_at(t));
  state_record::cascade_header header;
  // The same number stands in both chunk keys below, tying the chunks to this cascade's header.
  header.seq = 3;
  produce(0, {{state_record::id_key(0, "old"), state_record::live_value(header)},
              {state_record::chunk_key(0, "old", 3, 0), state_record::chunk_value(cascade, 0, 64)},
              {state_record::chunk_key(0, "old", 3, 1), state_record::chunk_value(cascade, 64, 6)},
              {state_record::id_key(0, "gone"), state_record::retired_value()}});
  state_restorer restorer = make_restorer(30s);
  // The number is arbitrary: a state of chunks without a checkpoint is accepted with it.
  restorer.add(0, 1234);
  const std::vector<restored_partition> done = restore_all(restorer);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].cascades, 1u);
  EXPECT_EQ(done[0].events, 70u);
  EXPECT_EQ(processors.openCascades(), 1u);
}

TEST_F(StateRestorer, AStateThatDoesNotGoWithTheCommittedOffsetIsRefused) {
  // Taken before the loop below renames `topic`, since the expected messages are built with this
  // name.
  const std::string quoted = "\"" + topic + "\"";
  const struct {
    const char* name;
    std::int32_t partition;
    std::vector<record> records;
    std::optional<std::int64_t> committed;
    std::string message;
  } cases[] = {
      {"behind its offset", 0, journal_records(0, 2, 2, 5), 9,
       "state topic " + quoted + " partition 0 reflects input up to offset 5 while group \"restore-group\" committed "
       "offset 9 for input partition 0, and it did not catch up within 2000 ms"},
      {"written with segments but without checkpoint", 1, journal_records(1, 2, 2, std::nullopt), 9,
       "state topic " + quoted + " partition 1 holds no checkpoint while group \"restore-group\" committed offset 9"},
      {"beyond its offset", 0, {{state_record::checkpoint_key(0), state_record::checkpoint_value(12)}}, 9,
       "state topic " + quoted + " partition 0 reflects input up to offset 12, beyond what group \"restore-group\" "
       "committed for input partition 0 (offset 9): the group's offsets were moved back or lost"},
      {"with a checkpoint but no committed offset", 0,
       {{state_record::checkpoint_key(0), state_record::checkpoint_value(3)}}, std::nullopt,
       "reflects input up to offset 3, beyond what group \"restore-group\" committed for input partition 0 (no "
       "offset)"},
      {"a damaged record", 1, {{state_record::id_key(0, "x"), std::string("\x01L", 2)}}, std::nullopt,
       "state topic " + quoted + " partition 1: cascade \"x\" of source 0: state record of a cascade is truncated"},
      {"a checkpoint of another partition", 1,
       {{state_record::checkpoint_key(0), state_record::checkpoint_value(3)}}, 3,
       "state topic " + quoted + " partition 1: a checkpoint of input partition 0 is in the state of input "
       "partition 1"},
  };
  // The cases share one processor table and journal, so anything a refused state left behind would
  // show in the cascade count of that case or a later one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a topic of its own.
    topic = "state-refused-" + std::to_string(++topics);
    cluster->createTopic(topic, 2);
    const std::string& expected = c.message;
    produce(c.partition, c.records);
    // This limit is the "2000 ms" in the first case's message, and that case has to wait it out.
    state_restorer restorer = make_restorer(2s);
    restorer.add(c.partition, c.committed);
    try {
      restore_all(restorer);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      // The expected texts were made with the first topic's name.
      std::string text = error.what();
      const std::size_t at = text.find("\"" + topic + "\"");
      // The 2 covers the quotes around the name, which are part of both the text searched for and
      // its replacement.
      if (at != std::string::npos) text.replace(at, topic.size() + 2, quoted);
      EXPECT_NE(text.find(expected), std::string::npos) << error.what();
    }
    EXPECT_EQ(processors.openCascades(), 0u);
  }
}

// The commit markers of the last transaction may reach the state partition after the offsets are
// committed: a state behind is read on until it catches up.
TEST_F(StateRestorer, AStateBehindIsUsedOnceItCatchesUpWithinTheBound) {
  // The checkpoint says 5 while 9 is committed below, so this state is 4 offsets behind.
  produce(0, journal_records(0, 3, 2, 5));
  state_restorer restorer = make_restorer(60s);
  restorer.add(0, 9);
  // Reads to the end and finds the state behind.
  EXPECT_TRUE(restorer.step(processors, journal, 1500ms).empty());
  // Still waiting: being behind is no error until the limit of 60 s has passed.
  EXPECT_FALSE(restorer.idle());
  produce(0, {{state_record::id_key(0, "late"), state_record::retired_value()},
              {state_record::checkpoint_key(0), state_record::checkpoint_value(9)}});
  // The late records carry the checkpoint to 9. The retired id opens nothing, so the count stays
  // at the 3 cascades from the first batch.
  const std::vector<restored_partition> done = restore_all(restorer);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].checkpoint, 9);
  EXPECT_EQ(done[0].cascades, 3u);
  EXPECT_EQ(processors.openCascades(), 3u);
}

// The partitions hold different numbers of cascades, 4 and 5, so the counts tell which of them was
// restored.
TEST_F(StateRestorer, APartitionRemovedWhileReadIsForgotten) {
  produce(0, journal_records(0, 4, 3, 11));
  produce(1, journal_records(1, 5, 3, 12));
  state_restorer restorer = make_restorer(30s);
  restorer.add(0, 11);
  restorer.add(1, 12);
  // Removed before the first step, so the restorer becomes idle with partition 0 alone and reports
  // nothing for this one.
  restorer.remove(1);
  std::vector<restored_partition> done = restore_all(restorer);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].partition, 0);
  EXPECT_EQ(processors.openCascades(), 4u);
  // Added again, it is read from its beginning.
  restorer.add(1, 12);
  // The processors still hold partition 0's 4 cascades; the 5 read now bring the total to 9.
  done = restore_all(restorer);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].partition, 1);
  EXPECT_EQ(done[0].records, 5u * 3u + 1u);
  EXPECT_EQ(processors.openCascades(), 9u);
}

}  // namespace
}  // namespace virelle
