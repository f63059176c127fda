// What the journal writes: each flush only what changed since the last one, a cascade's new events
// as one segment of their own (never its earlier events again), checkpoints after the records they
// vouch for, and tombstones for every record of a retired cascade.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/saved_state.hpp"
#include "state/state_codec.hpp"
#include "state/state_journal.hpp"
#include "tweetCascade.hpp"

namespace virelle {
namespace {

// Differs from the partitions the tests pass to the journal, so a key built from the partition by
// mistake would not match the expected one.
constexpr std::int32_t source = 2;

// One record as the journal handed it to the flush callback, in the order of the calls.
struct written {
  std::int32_t partition;
  std::string key;
  std::optional<std::string> value;  // none: a tombstone
};

// Runs one flush and copies what it writes, so a batch can still be examined after the journal has
// moved on. A null value pointer becomes an empty optional.
std::vector<written> flush(state_journal& journal) {
  std::vector<written> out;
  journal.flush([&out](std::int32_t partition, const std::string& key, const std::string* value) {
    out.push_back({partition, key, value ? std::optional<std::string>(*value) : std::nullopt});
  });
  return out;
}

// Applies a batch the way a compacted topic ends up: the last value of a key stays, and a
// tombstone removes the key. The result is what a restart would read.
void keep(saved_records& records, const std::vector<written>& batch) {
  for (const written& w : batch) {
    if (w.value) records[w.key] = *w.value;
    else records.erase(w.key);
  }
}

Tweet event_at(std::int64_t t, std::int32_t m = 1) {
  Tweet event;
  event.type = "retweet";
  event.msg = "m";
  event.t = t;
  event.m = m;
  return event;
}

TEST(StateJournal, ACascadeGrowingOneEventPerFlushWritesOneSmallSegmentPerFlush) {
  state_journal journal({60});
  tweetCascade cascade("c", event_at(1700000000), 600);
  cascade.seq = 1;
  // The cascade must be announced before extended is called for it. Its first event is written by
  // the next flush, together with the id record.
  journal.created(0, source, cascade);
  saved_records records;
  keep(records, flush(journal));
  ASSERT_EQ(records.size(), 2u) << "its id record and its first segment";

  for (int i = 1; i <= 500; ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    cascade.update(event_at(1700000000 + 7 * i, i % 3));
    journal.extended(cascade);
    const std::vector<written> batch = flush(journal);
    ASSERT_EQ(batch.size(), 1u) << "one segment, nothing rewritten";
    // The cascade began with one event at index 0, so the event added in round i has index i, and
    // that index is the segment's first.
    EXPECT_EQ(batch[0].key, state_record::segment_key(source, "c", 1, static_cast<std::uint32_t>(i)));
    ASSERT_TRUE(batch[0].value.has_value());
    // version, kind, count 1, a time of 5 bytes at most (its own: the first of the segment), a magnitude
    EXPECT_LE(batch[0].value->size(), 9u);
    EXPECT_EQ(records.count(batch[0].key), 0u) << "a key never written before";
    keep(records, batch);
  }
  EXPECT_TRUE(flush(journal).empty()) << "nothing changed since the last flush";

  // Reads the state back from the 501 segments and the id record, to show that the small pieces
  // join up into the whole cascade in the right order.
  const saved_partition saved = read_saved_partition(records);
  ASSERT_EQ(saved.cascades.size(), 1u);
  EXPECT_EQ(saved.cascades[0].times, cascade.times);
  EXPECT_EQ(saved.cascades[0].magnitudes, cascade.magnitudes);
  // One segment from the flush after created and one from each of the 500 rounds.
  EXPECT_EQ(saved.cascades[0].segment_starts.size(), 501u);
}

TEST(StateJournal, EventsAddedBetweenTwoFlushesGoInOneSegment) {
  state_journal journal({60});
  tweetCascade cascade("c", event_at(0), 600);
  journal.created(0, source, cascade);
  flush(journal);
  for (int i = 1; i <= 100; ++i) {
    cascade.update(event_at(i));
    journal.extended(cascade);
  }
  const std::vector<written> batch = flush(journal);
  ASSERT_EQ(batch.size(), 1u);
  // The first event was flushed alone, so the segment starts at index 1. Its seq is 0, as the
  // cascade's seq is not set here.
  EXPECT_EQ(batch[0].key, state_record::segment_key(source, "c", 0, 1));
  // 100 events one second apart: two bytes each, after the first of the segment
  EXPECT_LE(batch[0].value->size(), 2u + 1u + 2u + 100u * 2u);
}

TEST(StateJournal, ARetiredCascadeLeavesTombstonesForEveryRecordOfItsEvents) {
  // A cascade saved by an earlier collector in two chunks, then extended by this one twice.
  state_journal journal({60});
  tweetCascade cascade("c", event_at(0), 600);
  // Together with the first event this makes 70, with indexes 0 to 69: 64 in the first chunk and 6
  // in the second.
  for (int i = 1; i < 70; ++i) cascade.update(event_at(i));
  cascade.seq = 4;
  saved_records records;
  records[state_record::chunk_key(source, "c", 4, 0)] = state_record::chunk_value(cascade, 0, 64);
  records[state_record::chunk_key(source, "c", 4, 1)] = state_record::chunk_value(cascade, 64, 6);
  // The journal is told of 2 chunks and no segments. It needs these to know the keys of records it
  // did not write itself.
  journal.restored(0, source, cascade, {0}, 2, {});
  // A flush after each event puts the events 70 and 71 into separate segments, so retirement has
  // two segment keys to cover.
  for (const int t : {80, 90}) {
    cascade.update(event_at(t));
    journal.extended(cascade);
    keep(records, flush(journal));
  }
  ASSERT_EQ(records.count(state_record::segment_key(source, "c", 4, 70)), 1u);
  ASSERT_EQ(records.count(state_record::segment_key(source, "c", 4, 71)), 1u);

  journal.retired(cascade);
  const std::vector<written> batch = flush(journal);
  // Keeps the last write for each key, as that is the one that counts. The size of 5 checked at
  // the end shows that no key was written twice.
  std::map<std::string, std::optional<std::string>> last;
  for (const written& w : batch) last[w.key] = w.value;
  // The id record is not removed but overwritten with the retired value, so only the other four
  // keys get tombstones.
  EXPECT_EQ(last.at(state_record::id_key(source, "c")), state_record::retired_value());
  for (const std::string& key :
       {state_record::chunk_key(source, "c", 4, 0), state_record::chunk_key(source, "c", 4, 1),
        state_record::segment_key(source, "c", 4, 70), state_record::segment_key(source, "c", 4, 71)}) {
    ASSERT_EQ(last.count(key), 1u);
    EXPECT_FALSE(last.at(key).has_value()) << "a tombstone";
  }
  EXPECT_EQ(batch.size(), 5u);
}

TEST(StateJournal, RestoredSegmentsAreTombstonedOnRetirement) {
  state_journal journal({60});
  tweetCascade cascade("c", event_at(0), 600);
  for (int i = 1; i < 10; ++i) cascade.update(event_at(i));
  // The ten events lie in segments starting at 0, 3 and 9, that is of 3, 6 and 1 events. The
  // starts are enough for retirement, as a segment's key holds its first event and not its length.
  journal.restored(1, source, cascade, {0}, 0, {0, 3, 9});
  journal.retired(cascade);
  std::vector<std::string> tombstones;
  // The id record has a value and is passed over here. The tombstones are expected by rising
  // start.
  for (const written& w : flush(journal))
    if (!w.value) tombstones.push_back(w.key);
  EXPECT_EQ(tombstones, (std::vector<std::string>{state_record::segment_key(source, "c", 0, 0),
                                                  state_record::segment_key(source, "c", 0, 3),
                                                  state_record::segment_key(source, "c", 0, 9)}));
}

TEST(StateJournal, CheckpointsAreWrittenAfterThePartitionsRecords) {
  state_journal journal({60});
  tweetCascade first("a", event_at(0), 600);
  tweetCascade second("b", event_at(0), 600);
  journal.created(3, source, first);
  journal.created(5, source, second);
  journal.checkpoint(3, 41);
  journal.checkpoint(5, 7);
  journal.checkpoint(3, 42);  // the later one counts
  EXPECT_TRUE(journal.hasChanges());
  const std::vector<written> batch = flush(journal);
  // Each new cascade gives an id record and a segment, four records in all, so the two checkpoints
  // take the places 4 and 5. A checkpoint written earlier could vouch for records that were lost
  // if the flush broke off.
  ASSERT_EQ(batch.size(), 6u);
  EXPECT_EQ(batch[4].partition, 3);
  EXPECT_EQ(batch[4].key, state_record::checkpoint_key(3));
  EXPECT_EQ(batch[4].value, state_record::checkpoint_value(42));
  EXPECT_EQ(batch[5].partition, 5);
  EXPECT_EQ(batch[5].value, state_record::checkpoint_value(7));
  EXPECT_FALSE(journal.hasChanges());

  journal.checkpoint(3, 50);
  journal.checkpoint(5, 9);
  // Only what is pending for partition 3 is dropped; the checkpoint of partition 5 is still
  // written.
  journal.dropPartition(3);
  const std::vector<written> after_drop = flush(journal);
  ASSERT_EQ(after_drop.size(), 1u) << "a dropped partition's checkpoint is not written";
  EXPECT_EQ(after_drop[0].partition, 5);

  journal.checkpoint(5, 10);
  // Forgets the pending checkpoint without writing it, so the next flush has nothing to hand out.
  journal.clear();
  EXPECT_FALSE(journal.hasChanges());
  EXPECT_TRUE(flush(journal).empty());
}

TEST(StateJournal, ACheckpointIsReadBackFromItsPartition) {
  state_journal journal({60});
  journal.checkpoint(4, 1234);
  saved_records records;
  keep(records, flush(journal));
  EXPECT_EQ(read_saved_partition(records, 4).checkpoint, 1234);
  // A checkpoint without any segment is enough to set this.
  EXPECT_TRUE(read_saved_partition(records, 4).segment_form_seen);
  try {
    // The partition is part of the checkpoint's key, so the same records read as another
    // partition's state are refused, and its offset is not used for the wrong input.
    read_saved_partition(records, 0);
    ADD_FAILURE() << "a checkpoint of partition 4 accepted in the state of partition 0";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "a checkpoint of input partition 4 is in the state of input partition 0");
  }
}

}  // namespace
}  // namespace virelle
