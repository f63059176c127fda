// The state records read back: what the journal writes comes back the same, records written in the
// earlier form are still read, and damaged records are refused naming the cascade and what is wrong.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/saved_state.hpp"
#include "state/state_codec.hpp"
#include "state/state_journal.hpp"
#include "tweetCascade.hpp"

namespace virelle {
namespace {

constexpr std::int32_t source = 3;

// A cascade "c" whose events have the given times and magnitudes 0, 1, 2, ...
tweetCascade cascade_of(const std::vector<std::int64_t>& times) {
  Tweet event;
  event.type = "tweet";
  event.msg = "hello";
  event.t = times.at(0);
  tweetCascade cascade("c", event, 60);
  for (std::size_t i = 1; i < times.size(); ++i) {
    event.t = times[i];
    event.m = static_cast<std::int32_t>(i);
    cascade.update(event);
  }
  cascade.seq = 5;
  return cascade;
}

// The records that the journal writes for `cascade`, created in partition 0 by `source`.
saved_records journal_records(const tweetCascade& cascade) {
  state_journal journal({40, 90});
  journal.created(0, source, cascade);
  saved_records records;
  journal.flush([&records](std::int32_t, const std::string& key, const std::string* value) {
    if (value == nullptr) records.erase(key);
    else records[key] = *value;
  });
  return records;
}

std::vector<std::int64_t> times_from(std::int64_t first, std::size_t count) {
  std::vector<std::int64_t> times;
  for (std::size_t i = 0; i < count; ++i) times.push_back(first + static_cast<std::int64_t>(i));
  return times;
}

std::vector<double> as_doubles(const std::vector<std::int64_t>& times) { return {times.begin(), times.end()}; }

TEST(SavedState, ReadsBackWhatTheJournalWrote) {
  const struct {
    const char* name;
    std::vector<std::int64_t> times;
  } cases[] = {
      {"one event", {7}},
      {"63 events", times_from(100, 63)},
      {"one full chunk", times_from(100, 64)},
      {"a full chunk and one event", times_from(100, 65)},
      {"two full chunks and one event", times_from(-50, 129)},
      {"times beyond 32 bits", times_from(4294967296, 70)},
      {"one time beyond 32 bits in the second chunk",
       [] {
         auto times = times_from(0, 100);
         times[80] = largest_event_time;
         return times;
       }()},
      {"the most negative time", {-largest_event_time, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tweetCascade cascade = cascade_of(c.times);
    const saved_records records = journal_records(cascade);
    ASSERT_EQ(records.size(), 2u) << "the live record and one segment holding every event";

    const saved_partition saved = read_saved_partition(records);
    ASSERT_EQ(saved.cascades.size(), 1u);
    EXPECT_TRUE(saved.retired_keys.empty());
    const saved_cascade& read = saved.cascades[0];
    EXPECT_EQ(read.source, source);
    EXPECT_EQ(read.cid, "c");
    EXPECT_EQ(read.header.seq, 5u);
    EXPECT_EQ(read.header.msg, "hello");
    EXPECT_EQ(read.times, as_doubles(c.times));
    EXPECT_EQ(read.magnitudes, cascade.magnitudes);
  }
}

// A chunk keeps the 32-bit form, byte for byte, unless one of its times needs more: collectors that
// know only that form go on reading such chunks.
TEST(SavedState, ChunkValuesKeepTheirFormUnlessATimeNeedsMore) {
  const tweetCascade narrow = cascade_of({5, -1, 2147483647, -2147483648});
  EXPECT_EQ(state_record::chunk_value(narrow, 0, 4),
            std::string("\x01"
                        "D"
                        "\x05\0\0\0\0\0\0\0"
                        "\xff\xff\xff\xff\x01\0\0\0"
                        "\xff\xff\xff\x7f\x02\0\0\0"
                        "\0\0\0\x80\x03\0\0\0",
                        34));
  const tweetCascade wide = cascade_of({5, 2147483648});
  EXPECT_EQ(state_record::chunk_value(wide, 0, 2),
            std::string("\x01"
                        "W"
                        "\x05\0\0\0\0\0\0\0\0\0\0\0"
                        "\0\0\0\x80\0\0\0\0\x01\0\0\0",
                        26));
  EXPECT_EQ(state_record::chunk_value(wide, 0, 1)[1], 'D') << "the form is chosen per chunk";
}

// Records as collectors wrote them before times could pass 32 bits, spelt out byte by byte.
TEST(SavedState, ReadsRecordsOfTheEarlierForm) {
  saved_records records;
  // A live cascade "ab" of source 1, creation number 2, one window (600, one partial due), message "hi".
  records[std::string("\x01K\x01\0\0\0ab", 8)] =
      std::string("\x01L\x02\0\0\0\0\0\0\0\x01\0", 12) + std::string("\0\0\0\0\0\xc0\x82\x40\x01\0\0\0", 12) + "hi";
  // Its chunk 0: events (10, 3) and (-4, 1).
  records[std::string("\x01" "D\x01\0\0\0\x02\0\0\0\0\0\0\0\0\0\0\0ab", 20)] =
      std::string("\x01" "D\x0a\0\0\0\x03\0\0\0\xfc\xff\xff\xff\x01\0\0\0", 18);
  // A retired cascade "z" of source 1.
  records[std::string("\x01K\x01\0\0\0z", 7)] = std::string("\x01R", 2);

  const saved_partition saved = read_saved_partition(records);
  ASSERT_EQ(saved.cascades.size(), 1u);
  const saved_cascade& read = saved.cascades[0];
  EXPECT_EQ(read.source, 1);
  EXPECT_EQ(read.cid, "ab");
  EXPECT_EQ(read.header.seq, 2u);
  EXPECT_EQ(read.header.msg, "hi");
  ASSERT_EQ(read.header.due_partials.size(), 1u);
  EXPECT_EQ(read.header.due_partials[0].first, 600.0);
  EXPECT_EQ(read.header.due_partials[0].second, 1u);
  EXPECT_EQ(read.times, (std::vector<double>{10, -4}));
  EXPECT_EQ(read.magnitudes, (std::vector<double>{3, 1}));
  EXPECT_EQ(saved.retired_keys, (std::vector<std::pair<std::int32_t, std::string>>{{1, "z"}}));
}

std::string chunk_key(std::uint32_t chunk) { return state_record::chunk_key(source, "c", 5, chunk); }

TEST(SavedState, DamagedChunksAreRefusedNamingTheCascadeAndTheChunk) {
  const tweetCascade events = cascade_of(times_from(1000, 200));
  const std::string live_key = state_record::id_key(source, "c");
  const auto chunk = [&events](std::size_t first, std::size_t count) {
    return state_record::chunk_value(events, first, count);
  };
  const struct {
    const char* name;
    std::function<void(saved_records&)> arrange;  // adds the chunks to the live record
    std::string message;
  } cases[] = {
      {"a chunk of 1 event before a full one",
       [&](saved_records& r) {
         r[chunk_key(0)] = chunk(0, 1);
         r[chunk_key(1)] = chunk(1, 64);
       },
       "chunk 0 of cascade \"c\" of source 3: holds 1 events, but every chunk before the last (chunk 1) holds 64"},
      {"a chunk of 63 events before the last",
       [&](saved_records& r) {
         r[chunk_key(0)] = chunk(0, 64);
         r[chunk_key(1)] = chunk(64, 63);
         r[chunk_key(2)] = chunk(127, 2);
       },
       "chunk 1 of cascade \"c\" of source 3: holds 63 events, but every chunk before the last (chunk 2) holds 64"},
      {"a chunk missing between two",
       [&](saved_records& r) {
         r[chunk_key(0)] = chunk(0, 64);
         r[chunk_key(2)] = chunk(128, 3);
       },
       "cascade \"c\" of source 3: lacks its chunk 1 of events (chunk 2 is there)"},
      {"no chunk 0",
       [&](saved_records& r) { r[chunk_key(1)] = chunk(64, 3); },
       "cascade \"c\" of source 3: lacks its chunk 0 of events (chunk 1 is there)"},
      {"no chunk at all", [](saved_records&) {}, "cascade \"c\" of source 3: has no events"},
      {"an empty last chunk",
       [&](saved_records& r) {
         r[chunk_key(0)] = chunk(0, 64);
         r[chunk_key(1)] = std::string("\x01" "D", 2);
       },
       "chunk 1 of cascade \"c\" of source 3: state record of events has a wrong length: 0 bytes of events, not 1 "
       "to 64 events of 8"},
      {"a chunk of 65 events",
       [&](saved_records& r) { r[chunk_key(0)] = chunk(0, 64) + chunk(64, 1).substr(2); },
       "chunk 0 of cascade \"c\" of source 3: state record of events has a wrong length: 520 bytes of events, not "
       "1 to 64 events of 8"},
      {"a wide chunk cut inside an event",
       [&](saved_records& r) { r[chunk_key(0)] = std::string("\x01W\x05\0\0\0\0\0\0\0", 10); },
       "chunk 0 of cascade \"c\" of source 3: state record of events has a wrong length: 8 bytes of events, not 1 "
       "to 64 events of 12"},
      {"a time beyond 2^53 - 1",
       [&](saved_records& r) {
         r[chunk_key(0)] = std::string("\x01W\0\0\0\0\0\0\x20\0\x01\0\0\0", 14);
       },
       "chunk 0 of cascade \"c\" of source 3: state record of events holds the time 9007199254740992, beyond the "
       "times the collector holds"},
      {"a chunk of an unknown form",
       [&](saved_records& r) { r[chunk_key(0)] = std::string("\x01X\x05\0\0\0\x01\0\0\0", 10); },
       "chunk 0 of cascade \"c\" of source 3: state record of events is of an unknown kind"},
      {"a truncated live record",
       [&](saved_records& r) {
         r[chunk_key(0)] = chunk(0, 3);
         r[state_record::id_key(source, "c")].resize(5);
       },
       "cascade \"c\" of source 3: state record of a cascade is truncated"},
  };
  state_record::cascade_header header;
  header.seq = 5;
  header.msg = "hello";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saved_records records{{live_key, state_record::live_value(header)}};
    c.arrange(records);
    try {
      const saved_partition saved = read_saved_partition(records);
      ADD_FAILURE() << "accepted, with " << (saved.cascades.empty() ? 0 : saved.cascades[0].times.size())
                    << " events";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(SavedState, ChunksOfNoLiveCascadeAreLeftOut) {
  const tweetCascade cascade = cascade_of({1, 2, 3});
  saved_records records = journal_records(cascade);
  // Chunks of an earlier cascade with the same id, and of another id with the same creation number.
  records[state_record::chunk_key(source, "c", 4, 0)] = state_record::chunk_value(cascade, 0, 1);
  records[state_record::chunk_key(source, "d", 5, 0)] = state_record::chunk_value(cascade, 0, 2);
  const saved_partition saved = read_saved_partition(records);
  ASSERT_EQ(saved.cascades.size(), 1u);
  EXPECT_EQ(saved.cascades[0].times, (std::vector<double>{1, 2, 3}));
}

// A cascade's live record and segments of events at the given starts, each holding the events up to
// the next start (the last: up to `events`).
saved_records segmented(std::size_t events, const std::vector<std::uint32_t>& starts) {
  const tweetCascade cascade = cascade_of(times_from(500, std::max<std::size_t>(events, 1)));
  state_record::cascade_header header;
  header.seq = 5;
  saved_records records{{state_record::id_key(source, "c"), state_record::live_value(header)}};
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : events;
    records[state_record::segment_key(source, "c", 5, starts[i])] =
        state_record::segment_value(cascade, starts[i], end - starts[i]);
  }
  return records;
}

TEST(SavedState, SegmentsThatTileTheEventsReadBackInOrder) {
  const saved_partition saved = read_saved_partition(segmented(10, {0, 1, 4, 9}));
  ASSERT_EQ(saved.cascades.size(), 1u);
  EXPECT_EQ(saved.cascades[0].times, as_doubles(times_from(500, 10)));
  EXPECT_EQ(saved.cascades[0].segment_starts, (std::vector<std::uint32_t>{0, 1, 4, 9}));
  EXPECT_EQ(saved.cascades[0].legacy_chunks, 0u);
}

// A cascade saved in chunks by an earlier collector, then extended in segments by this one.
TEST(SavedState, ChunksOfTheEarlierFormAreFollowedBySegments) {
  const tweetCascade cascade = cascade_of(times_from(-3, 80));
  saved_records records = segmented(0, {});
  records[chunk_key(0)] = state_record::chunk_value(cascade, 0, 64);
  records[chunk_key(1)] = state_record::chunk_value(cascade, 64, 6);
  records[state_record::segment_key(source, "c", 5, 70)] = state_record::segment_value(cascade, 70, 9);
  records[state_record::segment_key(source, "c", 5, 79)] = state_record::segment_value(cascade, 79, 1);
  const saved_partition saved = read_saved_partition(records);
  ASSERT_EQ(saved.cascades.size(), 1u);
  EXPECT_EQ(saved.cascades[0].times, cascade.times);
  EXPECT_EQ(saved.cascades[0].legacy_chunks, 2u);
  EXPECT_EQ(saved.cascades[0].segment_starts, (std::vector<std::uint32_t>{70, 79}));
}

TEST(SavedState, SegmentsThatDoNotTileTheEventsAreRefusedNamingTheSegment) {
  const tweetCascade events = cascade_of(times_from(500, 100));
  const auto segment = [&events](std::size_t first, std::size_t count) {
    return state_record::segment_value(events, first, count);
  };
  const auto key = [](std::uint32_t first) { return state_record::segment_key(source, "c", 5, first); };
  const struct {
    const char* name;
    std::function<void(saved_records&)> arrange;
    std::string message;
  } cases[] = {
      {"no segment at 0", [&](saved_records& r) { r[key(3)] = segment(3, 2); },
       "segment at event 3 of cascade \"c\" of source 3: the events before it end at event 0 (events 0 to 2 are "
       "missing)"},
      {"a gap between two segments",
       [&](saved_records& r) {
         r[key(0)] = segment(0, 2);
         r[key(5)] = segment(5, 1);
       },
       "segment at event 5 of cascade \"c\" of source 3: the events before it end at event 2 (events 2 to 4 are "
       "missing)"},
      {"two segments holding the same events",
       [&](saved_records& r) {
         r[key(0)] = segment(0, 4);
         r[key(2)] = segment(2, 3);
       },
       "segment at event 2 of cascade \"c\" of source 3: overlaps the events before it, which end at event 4"},
      {"a segment overlapping the chunks",
       [&](saved_records& r) {
         r[chunk_key(0)] = state_record::chunk_value(events, 0, 10);
         r[key(9)] = segment(9, 3);
       },
       "segment at event 9 of cascade \"c\" of source 3: overlaps the events before it, which end at event 10"},
      {"a damaged segment",
       [&](saved_records& r) {
         r[key(0)] = segment(0, 2);
         r[key(2)] = segment(2, 2) + "x";
       },
       "segment at event 2 of cascade \"c\" of source 3: state record of a segment has 1 bytes after its 2 events"},
      {"segments of another creation number only",
       [&](saved_records& r) { r[state_record::segment_key(source, "c", 4, 0)] = segment(0, 2); },
       "cascade \"c\" of source 3: has no events"},
      {"a checkpoint of another partition",
       [&](saved_records& r) {
         r[key(0)] = segment(0, 2);
         r[state_record::checkpoint_key(1)] = state_record::checkpoint_value(8);
       },
       "a checkpoint of input partition 1 is in the state of input partition 0"},
      {"a damaged checkpoint",
       [&](saved_records& r) {
         r[key(0)] = segment(0, 2);
         r[state_record::checkpoint_key(0)] = state_record::checkpoint_value(-8);
       },
       "checkpoint of input partition 0: state record of a checkpoint holds the offset -8, below 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    saved_records records = segmented(0, {});
    c.arrange(records);
    try {
      read_saved_partition(records);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// Records are read in the order the partition holds them: a damaged record that a later one of its key
// replaces, or a tombstone removes, is no part of the state, as compaction would have it.
TEST(SavedState, OnlyTheLastRecordOfAKeyCounts) {
  const tweetCascade cascade = cascade_of({1, 2, 3});
  const std::string live_key = state_record::id_key(source, "c");
  state_record::cascade_header header;
  header.seq = 5;
  const std::string live = state_record::live_value(header);
  const std::string segment_key = state_record::segment_key(source, "c", 5, 0);
  const std::string good = state_record::segment_value(cascade, 0, 3);
  const std::string damaged = good + "x";
  const std::string bad_key("	junk", 5);
  const std::string_view live_value = live, good_value = good, damaged_value = damaged;

  saved_state_reader reader(0);
  reader.add(bad_key, &good_value);
  reader.add(live_key, &damaged_value);
  reader.add(segment_key, &damaged_value);
  reader.add(live_key, &live_value);
  reader.add(segment_key, &good_value);
  reader.add(bad_key, nullptr);
  const std::string other_key = state_record::segment_key(source, "c", 5, 3);
  reader.add(other_key, &good_value);
  reader.add(other_key, nullptr);
  EXPECT_EQ(reader.recordsRead(), 8u);
  const saved_partition saved = reader.finish();
  ASSERT_EQ(saved.cascades.size(), 1u);
  EXPECT_EQ(saved.cascades[0].times, (std::vector<double>{1, 2, 3}));

  saved_state_reader damaged_last(0);
  damaged_last.add(live_key, &live_value);
  damaged_last.add(segment_key, &good_value);
  damaged_last.add(segment_key, &damaged_value);
  EXPECT_THROW(damaged_last.finish(), std::runtime_error);
}

// A cascade whose records are all removed, then saved again under the same id with another
// creation number: only the new records count, whatever the reader remembered of the old ones.
TEST(SavedState, ACascadeRemovedAndSavedAgainIsReadFromItsNewRecords) {
  const tweetCascade old_events = cascade_of({1, 2});
  const tweetCascade new_events = cascade_of({7, 8, 9});
  const std::string live_key = state_record::id_key(source, "c");
  const std::string old_segment = state_record::segment_key(source, "c", 5, 0);
  const std::string new_segment = state_record::segment_key(source, "c", 6, 0);
  state_record::cascade_header header;
  header.seq = 5;
  const std::string old_live = state_record::live_value(header);
  header.seq = 6;
  const std::string new_live = state_record::live_value(header);
  const std::string old_value = state_record::segment_value(old_events, 0, 2);
  const std::string new_value = state_record::segment_value(new_events, 0, 3);
  const std::string_view old_live_view = old_live, new_live_view = new_live, old_view = old_value,
                         new_view = new_value;

  saved_state_reader reader(0);
  reader.add(live_key, &old_live_view);
  reader.add(old_segment, &old_view);
  reader.add(old_segment, nullptr);
  reader.add(live_key, nullptr);
  reader.add(new_segment, &new_view);
  reader.add(live_key, &new_live_view);
  const saved_partition saved = reader.finish();
  ASSERT_EQ(saved.cascades.size(), 1u);
  EXPECT_EQ(saved.cascades[0].header.seq, 6u);
  EXPECT_EQ(saved.cascades[0].times, (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(saved.cascades[0].segment_starts, (std::vector<std::uint32_t>{0}));
}

// Segments of a cascade read in any order are put back in the order of their events.
TEST(SavedState, SegmentsReadOutOfOrderTileTheEventsInOrder) {
  const saved_records records = segmented(10, {0, 1, 4, 9});
  const std::string live_key = state_record::id_key(source, "c");
  std::vector<std::string> keys;
  for (const auto& [key, value] : records)
    if (key != live_key) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  do {
    saved_state_reader reader(0);
    for (const std::string& key : keys) {
      const std::string_view value = records.at(key);
      reader.add(key, &value);
    }
    const std::string_view live = records.at(live_key);
    reader.add(live_key, &live);
    const saved_partition saved = reader.finish();
    ASSERT_EQ(saved.cascades.size(), 1u);
    EXPECT_EQ(saved.cascades[0].times, as_doubles(times_from(500, 10)));
    EXPECT_EQ(saved.cascades[0].segment_starts, (std::vector<std::uint32_t>{0, 1, 4, 9}));
  } while (std::next_permutation(keys.begin(), keys.end()));
}

}  // namespace
}  // namespace virelle
