// The state records of the segment form: what is written reads back the same, byte for byte where
// the form is fixed, and every damaged record is refused saying what is wrong.
#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/state_codec.hpp"
#include "tweetCascade.hpp"

namespace virelle {
namespace {

namespace record = state_record;

// Builds a cascade with one event per entry: the first goes through the constructor, the others
// through update. Both lists need at least one entry, and magnitudes must be as long as times, or
// at() throws.
tweetCascade cascade_of(const std::vector<std::int64_t>& times, const std::vector<std::int32_t>& magnitudes) {
  Tweet event;
  event.type = "tweet";
  event.t = times.at(0);
  event.m = magnitudes.at(0);
  tweetCascade cascade("c", event, 60);
  // The tests compare magnitudes exactly, so the first one is set here directly and does not
  // depend on what the constructor stores for a first event.
  cascade.magnitudes[0] = magnitudes[0];
  for (std::size_t i = 1; i < times.size(); ++i) {
    event.t = times[i];
    event.m = magnitudes.at(i);
    cascade.update(event);
  }
  return cascade;
}

TEST(StateCodec, SegmentsReadBackTheEventsTheyWereWrittenFrom) {
  const struct {
    const char* name;
    std::vector<std::int64_t> times;
    std::vector<std::int32_t> magnitudes;
  } cases[] = {
      {"one event at 0", {0}, {0}},
      {"times going back and forth", {100, 90, 1000000, -5, -5}, {1, -1, 7, 0, 3}},
      {"the extreme times", {largest_event_time, -largest_event_time, largest_event_time}, {0, 0, 0}},
      {"the extreme magnitudes", {1, 2}, {INT32_MAX, INT32_MIN}},
      {"a realistic run", {1700000000, 1700000003, 1700000007, 1700000060}, {1, 2, 1, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tweetCascade cascade = cascade_of(c.times, c.magnitudes);
    // Each tail of the cascade is written as a segment of its own: five events give segments of 5,
    // 4, 3, 2 and 1. This covers a first time that is stored whole at every position.
    for (std::size_t first = 0; first < c.times.size(); ++first) {
      // The -1 stands for events read earlier. A decoder that replaced the contents would leave
      // one element too few after begin() + 1, and the comparison would fail.
      std::vector<double> times{-1.0};  // decoding appends
      std::vector<double> magnitudes{-1.0};
      const std::string value = record::segment_value(cascade, first, c.times.size() - first);
      ASSERT_EQ(record::decode_segment_value(value, times, magnitudes), c.times.size() - first);
      // Times are held as doubles, which are exact for integers up to 2^53, so plain equality is
      // enough even for the extreme times.
      EXPECT_EQ(std::vector<double>(times.begin() + 1, times.end()),
                std::vector<double>(cascade.times.begin() + static_cast<std::ptrdiff_t>(first), cascade.times.end()));
      EXPECT_EQ(std::vector<double>(magnitudes.begin() + 1, magnitudes.end()),
                std::vector<double>(cascade.magnitudes.begin() + static_cast<std::ptrdiff_t>(first),
                                    cascade.magnitudes.end()));
    }
  }
}

// The form spelt out: count, then per event the zigzag varint of the time's difference to the one
// before (the first: to 0) and the zigzag varint of the magnitude.
TEST(StateCodec, SegmentValuesAreSpeltAsDocumented) {
  // Zigzag turns n into 2n, and a negative n into 2|n| - 1; a varint then holds 7 bits a byte,
  // lowest first, with the top bit set when more follow. 1000 becomes 2000, written d0 0f. The
  // differences 1 and -2 become 02 and 03, the magnitudes -1 and 64 become 01 and 80 01.
  const tweetCascade cascade = cascade_of({1000, 1001, 999}, {0, -1, 64});
  // The lengths are given because the values hold zero bytes, where a plain literal would end. The
  // literal is split before E because E is a hex digit and would be read as part of the \x escape.
  EXPECT_EQ(record::segment_value(cascade, 0, 3), std::string("\x02"
                                                              "E\x03"
                                                              "\xd0\x0f\x00"
                                                              "\x02\x01"
                                                              "\x03\x80\x01",
                                                              11));
  // 999 becomes 1998, written ce 0f. Within the longer segment above, the same event took the
  // single byte 03 for its time.
  EXPECT_EQ(record::segment_value(cascade, 2, 1), std::string("\x02" "E\x01\xce\x0f\x80\x01", 7))
      << "a segment's first time is its own, not a difference to an event of another segment";
  // Numbers in keys have a fixed width with the lowest byte first: source in 4 bytes, seq in 8,
  // first event in 4. The id comes last and takes the rest, so it needs no length: 2 + 4 + 8 + 4 +
  // 2 = 20.
  EXPECT_EQ(record::segment_key(3, "ab", 5, 64),
            std::string("\x02S\x03\0\0\0\x05\0\0\0\0\0\0\0\x40\0\0\0ab", 20));
  EXPECT_EQ(record::checkpoint_key(7), std::string("\x02" "C\x07\0\0\0", 6));
  // 258 is 0x0102, so its lowest byte 02 comes first, and the offset fills 8 bytes.
  EXPECT_EQ(record::checkpoint_value(258), std::string("\x02O\x02\x01\0\0\0\0\0\0", 10));
}

TEST(StateCodec, KeysReadBackTheirFields) {
  // -2 and 4000000000 show the signs of the fields: the source is read as signed, while the first
  // event is above INT32_MAX and must be read as unsigned.
  const record::key_fields segment = record::decode_key(record::segment_key(-2, "x y", 9, 4000000000u));
  EXPECT_EQ(segment.kind, 'S');
  EXPECT_EQ(segment.source, -2);
  EXPECT_EQ(segment.seq, 9u);
  EXPECT_EQ(segment.first, 4000000000u);
  EXPECT_EQ(segment.cid, "x y");
  const record::key_fields checkpoint = record::decode_key(record::checkpoint_key(12));
  EXPECT_EQ(checkpoint.kind, 'C');
  EXPECT_EQ(checkpoint.partition, 12);
  // 0 and INT64_MAX are the two ends of the range of offsets that can be read back.
  EXPECT_EQ(record::decode_checkpoint_value(record::checkpoint_value(0)), 0);
  EXPECT_EQ(record::decode_checkpoint_value(record::checkpoint_value(INT64_MAX)), INT64_MAX);
  const record::key_fields chunk = record::decode_key(record::chunk_key(1, "id", 2, 3));
  EXPECT_EQ(chunk.kind, 'D');
  EXPECT_EQ(chunk.chunk, 3u);
  EXPECT_EQ(chunk.cid, "id");
}

// Takes ints because a value such as 0xff in a braced list of char would be a narrowing error
// where char is signed. Appending one char at a time also keeps zero bytes.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out += static_cast<char>(value);
  return out;
}

TEST(StateCodec, DamagedSegmentsAreRefusedSayingWhatIsWrong) {
  const struct {
    const char* name;
    // A record is version, kind, count, then two varints per event. 0x82 0x00 spells 2 in two
    // bytes where 0x02 would do. Nine bytes of a varint carry 63 bits, so the tenth may only add
    // 1; 0x02 there would set bit 64. In the second-time case fe ff .. 1f is 2^54 - 2, the time
    // 2^53 - 1, which is still accepted; the difference of 1 after it gives 2^53.
    std::string value;
    // A part of the expected message: it is searched for within what(), so an entry may leave out
    // the beginning or the end.
    std::string message;
  } cases[] = {
      {"no events", bytes({2, 'E', 0}), "state record of a segment states 0 events, but 0 bytes follow"},
      {"more events stated than bytes", bytes({2, 'E', 3, 2, 2}), "states 3 events, but 2 bytes follow"},
      {"a count cut short", bytes({2, 'E', 0x80}), "state record of a segment ends inside its count of events"},
      {"a magnitude cut short", bytes({2, 'E', 1, 2, 0x81}), "ends inside a magnitude"},
      {"a time in a longer form than needed", bytes({2, 'E', 1, 0x82, 0x00, 2}),
       "holds a time in a longer form than needed"},
      {"a count beyond 64 bits", bytes({2, 'E', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
       "holds its count of events beyond 64 bits"},
      {"a varint of eleven bytes",
       bytes({2, 'E', 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}),
       "holds its count of events beyond 64 bits"},
      {"bytes after the events", bytes({2, 'E', 1, 2, 2, 2, 2}), "has 2 bytes after its 1 events"},
      // zigzag(2^53) = 2^54: 0x80 x 7, then 0x20
      {"a time of 2^53", bytes({2, 'E', 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0}),
       "holds, at event 0, a time beyond the times the collector holds"},
      {"a second time past 2^53 - 1",
       bytes({2, 'E', 2, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x1f, 0, 2, 0}),
       "holds, at event 1, a time beyond the times the collector holds"},
      {"a magnitude beyond 32 bits", bytes({2, 'E', 1, 0, 0x80, 0x80, 0x80, 0x80, 0x10}),
       "holds, at event 0, the magnitude 2147483648, beyond 32 bits"},
      {"the version of the id records", bytes({1, 'E', 1, 0, 0}),
       "has format version 1, this collector reads version 2 here"},
      {"a chunk's kind", bytes({2, 'D', 1, 0, 0}), "is of an unknown kind"},
      {"nothing", "", "is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> times, magnitudes;
    try {
      record::decode_segment_value(c.value, times, magnitudes);
      // Reached only when the decoder returned without throwing. It records a failure and lets the
      // loop go on to the next case.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// A live cascade's record keeps the info text of its first tweet in a form of its own; without
// one, it is written in the earlier form, which earlier collectors wrote and this one still reads.
TEST(StateCodec, LiveRecordsReadBackTheirMessageAndInfo) {
  const struct {
    const char* name;
    // The last case gives its lengths because both texts hold a zero byte. They must come back
    // whole, so no text may end at a zero.
    std::string msg, info;
    // The kind the writer must choose: 'L' when info is empty, 'I' otherwise. An empty msg has no
    // part in the choice.
    char kind;
  } cases[] = {
      {"no info", "hello, world", "", 'L'},
      {"an info", "hello", "cascade=42", 'I'},
      {"an empty message", "", "cascade=1", 'I'},
      {"separators and bytes that are not text", std::string("a\0b\xff\"", 5), std::string("i\0j", 3), 'I'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record::cascade_header header;
    header.seq = 77;
    header.due_partials = {{600, 1}, {3600, 2}};
    header.msg = c.msg;
    header.info = c.info;
    const std::string value = record::live_value(header);
    // The version has to be a string of one char first: '\x01' + c.kind would add two integers.
    EXPECT_EQ(value.substr(0, 2), std::string(1, '\x01') + c.kind);
    const record::cascade_header read = record::decode_live_value(value);
    EXPECT_EQ(read.seq, 77u);
    EXPECT_EQ(read.due_partials, header.due_partials);
    EXPECT_EQ(read.msg, c.msg);
    EXPECT_EQ(read.info, c.info);
  }
  // A header left at its defaults has seq 0 and no window, which gives ten zero bytes after
  // version and kind. With the length in 4 bytes, the message of 1 and the info of 9, that makes 2
  // + 10 + 4 + 1 + 9 = 26.
  record::cascade_header header;
  header.msg = "m";
  header.info = "cascade=3";
  // version, kind, seq, no window, the message's length, the message, the info
  EXPECT_EQ(record::live_value(header), std::string("\x01I\0\0\0\0\0\0\0\0\0\0\x01\0\0\0mcascade=3", 26));
}

TEST(StateCodec, DamagedLiveRecordsWithAnInfoAreRefusedSayingWhatIsWrong) {
  // Everything before the message's length, for seq 0 and no window, so the cases that start with
  // it differ only from the length on. A stated length of 5 before abc runs past the end by 2; a
  // length of 3 uses up the record and leaves an empty info, which kind 'I' does not allow.
  const std::string head = bytes({1, 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const struct {
    const char* name;
    std::string value;
    std::string message;
  } cases[] = {
      {"a message longer than the record", head + bytes({5, 0, 0, 0}) + "abc", "is truncated inside its message"},
      {"the message's length cut short", head + bytes({5, 0}), "is truncated"},
      {"no info after the message", head + bytes({3, 0, 0, 0}) + "abc",
       "has no info after its message, though its kind says it has one"},
      {"an unknown kind", bytes({1, 'J', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "is of an unknown kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      record::decode_live_value(c.value);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(StateCodec, DamagedCheckpointsAndKeysAreRefusedSayingWhatIsWrong) {
  const struct {
    const char* name;
    // The cases call different decoders, so each is wrapped as a function. It runs inside the try
    // below, where an exception from building the record would be caught as well.
    std::function<void()> read;
    // Which kinds are known depends on the version: 'K' is refused under version 2 and 'S' under
    // version 1. The cut segment key has an empty id and so 2 + 4 + 8 + 4 = 18 bytes; keeping 16
    // leaves half of its first event.
    std::string message;
  } cases[] = {
      {"a negative offset", [] { record::decode_checkpoint_value(record::checkpoint_value(-1)); },
       "state record of a checkpoint holds the offset -1, below 0"},
      {"an offset cut short", [] { record::decode_checkpoint_value(bytes({2, 'O', 1, 0, 0})); }, "is truncated"},
      {"bytes after the offset", [] { record::decode_checkpoint_value(record::checkpoint_value(1) + "x"); },
       "has bytes after the offset"},
      {"a segment's kind", [] { record::decode_checkpoint_value(bytes({2, 'E', 0, 0, 0, 0, 0, 0, 0, 0})); },
       "is of an unknown kind"},
      {"a key of version 3", [] { record::decode_key(bytes({3, 'K', 0, 0, 0, 0})); },
       "state record key has format version 3, this collector reads versions 1 and 2"},
      {"a cascade id of version 2", [] { record::decode_key(bytes({2, 'K', 0, 0, 0, 0})); },
       "is of an unknown kind for format version 2"},
      {"a segment of version 1", [] { record::decode_key(bytes({1, 'S', 0, 0, 0, 0})); },
       "is of an unknown kind for format version 1"},
      {"a checkpoint key with more bytes", [] { record::decode_key(record::checkpoint_key(1) + "x"); },
       "key of a checkpoint has bytes after the partition"},
      {"a segment key cut in its first event",
       [] { record::decode_key(record::segment_key(1, "", 2, 3).substr(0, 16)); }, "is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // What the decoder returns is dropped, since only the exception matters here.
      c.read();
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace virelle
