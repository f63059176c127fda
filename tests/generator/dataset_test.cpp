// The parsers inside the toolkit: data files indexed through orvex::make_indexed_dataset, cascades read with both
// tweet iterator kinds (the dataset's, as the main thread does, and the cache's, as the replay workers do).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "generator/cascade.hpp"
#include "generator/index_fit.hpp"
#include "generator/record_context.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"
#include "tests/support/temp_dir.hpp"

namespace virelle {
namespace {

using test_support::TempDir;

// Gives the file's raw bytes: binary mode keeps "\r\n" pairs as they stand, and the {} stands for
// the end-of-stream iterator. A path that cannot be opened gives an empty string rather than an
// error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using TweetDataset = orvex::IndexedDataset<TweetParser>;
using TweetCacheIterator = orvex::CacheIterator<TweetDataset::iterator>;

// Checked at compile time for the cascade kind built on cache iterators, since a member with its
// own copying or destruction would take this property away.
static_assert(std::is_trivially_copyable_v<Cascade<TweetCacheIterator>>, "cascade cache pages hold plain values");

// What a replayed cascade shows: for each tweet, its message and its time in seconds.
struct SeenTweet {
  std::string msg;
  std::uint64_t t;
  // EXPECT_EQ on the nested vectors comes down to this comparison, so message and time must both
  // match exactly.
  bool operator==(const SeenTweet&) const = default;
};
using SeenCascade = std::vector<SeenTweet>;

// GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails, so that
// the differing tweets are readable; it has to stay in the namespace of SeenTweet.
void PrintTo(const SeenTweet& tweet, std::ostream* os) { *os << "{" << tweet.msg << ", " << tweet.t << "}"; }

// Walks the cascades of [first, last) and each one's tweets, as the replay does.
template <typename CascadeIt>
std::vector<SeenCascade> replay_order(CascadeIt first, CascadeIt last) {
  std::vector<SeenCascade> seen;
  for (; first != last; ++first) {
    const auto cascade = *first;
    // A non-fatal check: a cascade without its base is reported and the walk still goes on to its
    // tweets.
    EXPECT_TRUE(cascade.has_base());
    SeenCascade tweets;
    // The cascade's end is exclusive: file line "1,3" gives the tweets at 0, 1 and 2.
    for (auto it = cascade.begin; it != cascade.end; ++it) tweets.push_back({(*it).msg, (*it).t});
    seen.push_back(tweets);
  }
  return seen;
}

// GoogleTest builds a new fixture for each test, so index files written by one test are not met by
// the next. The members are initialised in the order they are declared: dir has to come first,
// because the others write their files into it.
class GeneratorDatasetTest : public ::testing::Test {
 protected:
  TempDir dir;
  Params params{dir.write("params", "seconds_per_time_unit 60\n")};
  // The lines cover the special cases: fractional times, a message holding the separator, a blank
  // line between records, and a last line without a line end. That makes six records, t0 to t5.
  const std::string tweets_path = dir.write("tweets.csv",
                                            "time,magnitude,info\n"
                                            "0,10,t0\n"
                                            "0.5,11,t1, with a comma\n"
                                            "1,12,t2\n"
                                            "\n"
                                            "2,13,t3\n"
                                            "2.51,14,t4\n"
                                            "3,15,t5");
  // Positions are 1-based and inclusive. The blank line is no record, and "2;5" shows that a
  // semicolon separates the positions as well as a comma does.
  const std::string cascades_path = dir.write("cascades.csv", "first,last\n1,3\n6,6\n\n2;5\n");
  // Times are file times multiplied by 60: 0.5 gives 30 and 2.51 gives 150.6, expected as 151, so
  // the fraction is not simply cut off.
  const std::vector<SeenCascade> expected = {
      {{"t0", 0}, {"t1, with a comma", 30}, {"t2", 60}},
      {{"t5", 180}},
      {{"t1, with a comma", 30}, {"t2", 60}, {"t3", 120}, {"t4", 151}},
  };
};

TEST_F(GeneratorDatasetTest, MainThreadKindReadsThroughTheDataset) {
  // The cascades below are built on tweets.begin(), so the tweets dataset is opened first and has
  // to outlive them.
  const auto tweets = orvex::make_indexed_dataset(tweet_parser(params), tweets_path, dir.file("tweets.idx"));
  const auto cascades =
      orvex::make_indexed_dataset(cascade_parser(tweets.begin()), cascades_path, dir.file("cascades.idx"));
  EXPECT_EQ(tweets.size(), 6);
  EXPECT_EQ(cascades.size(), 3);
  // An index file takes 16 bytes per record with nothing in front: 96 bytes for six tweets, 48 for
  // three cascades. The header and blank lines get no entry.
  EXPECT_EQ(std::filesystem::file_size(dir.file("tweets.idx")), 6u * 16u);
  EXPECT_EQ(std::filesystem::file_size(dir.file("cascades.idx")), 3u * 16u);
  EXPECT_EQ(replay_order(cascades.begin(), cascades.end()), expected);
  // The line "2;5" becomes the half-open, 0-based range from 1 to 5: the first position drops by
  // one, while the last one stays and serves as the exclusive end.
  const auto third = *(cascades.begin() + 2);
  EXPECT_EQ(third.begin_offset, 1u);
  EXPECT_EQ(third.end_offset, 5u);
  EXPECT_EQ(third.begin.position(), 1);
  EXPECT_EQ(third.end.position(), 5);
}

TEST_F(GeneratorDatasetTest, WorkerKindReadsThroughTheCaches) {
  // Index files built by a first opening, then reused, as the workers find them.
  {
    const auto tweets = orvex::make_indexed_dataset(tweet_parser(params), tweets_path, dir.file("tweets.idx"));
    // The returned dataset is dropped at once; only the index file it leaves behind is wanted
    // here.
    orvex::make_indexed_dataset(cascade_parser(tweets.begin()), cascades_path, dir.file("cascades.idx"));
  }
  const auto tweets = orvex::make_indexed_dataset(tweet_parser(params), tweets_path, dir.file("tweets.idx"));
  auto tweet_cache = orvex::cache(tweets.begin(), tweets.end(), 2, 2);
  // This opens the cascades.idx that was built with the dataset's tweet iterator: the index does
  // not depend on which iterator kind the cascades are read with.
  const auto cascades =
      orvex::make_indexed_dataset(cascade_parser(tweet_cache.begin()), cascades_path, dir.file("cascades.idx"));
  auto cascade_cache = orvex::cache(cascades.begin(), cascades.end(), 2, 1);
  EXPECT_EQ(replay_order(cascade_cache.begin(), cascade_cache.end()), expected);
  const auto& third = *(cascade_cache.begin() + 2);
  EXPECT_EQ(third.begin.record(), 1);
  EXPECT_EQ(third.end.record(), 5);
  // The cascade keeps the iterator its parser was given. Its begin is that base plus 1, its end
  // that base plus 5.
  EXPECT_EQ(third.tweets_begin, tweet_cache.begin());
}

// The same data set written with Windows line ends: the carriage returns end the lines, they are no part of a
// message, and every index entry stands at its record's first byte.
TEST_F(GeneratorDatasetTest, WindowsLineEndsAreNoPartOfTheRecords) {
  const auto with_windows_line_ends = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // Turns each "\n" into "\r\n" and copies other characters as they are, so the last line still
    // has no line end. The loop stops when get() fails at the end of the file.
    for (char c; in.get(c);) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return text;
  };
  const auto windows_tweets = dir.write("windows-tweets.csv", with_windows_line_ends(tweets_path));
  const auto windows_cascades = dir.write("windows-cascades.csv", with_windows_line_ends(cascades_path));
  // Makes sure the conversion took place; without it the test could pass on plain line ends.
  ASSERT_NE(read_file(windows_tweets).find("t0\r\n"), std::string::npos);

  const auto tweets = orvex::make_indexed_dataset(tweet_parser(params), windows_tweets, dir.file("w-tweets.idx"));
  const auto cascades =
      orvex::make_indexed_dataset(cascade_parser(tweets.begin()), windows_cascades, dir.file("w-cascades.idx"));
  ASSERT_EQ(tweets.size(), 6);
  ASSERT_EQ(cascades.size(), 3);
  EXPECT_EQ(replay_order(cascades.begin(), cascades.end()), expected);
  EXPECT_EQ((*(tweets.begin() + 5)).msg, "t5") << "the last line, without a line end";

  // Entry i holds the offset of the i-th record line: after the header and the blank line, one line per record.
  const std::string text = read_file(windows_tweets);
  std::vector<std::int64_t> starts;
  // Works out the offsets from the text alone. The header takes 19 characters and its line end 2,
  // so the first record starts at 21; "0,10,t0" and its line end take 9 more, so the second starts
  // at 30.
  for (std::size_t line = text.find("\r\n") + 2; line < text.size();) {
    const std::size_t end = text.find("\r\n", line);
    // For the last line end is npos, which differs from line, so that record is counted too.
    if (end != line) starts.push_back(static_cast<std::int64_t>(line));  // not the blank line
    // Has to come before the step to the next line: npos + 2 would wrap around to 1 and send the
    // loop back into the header.
    if (end == std::string::npos) break;
    line = end + 2;
  }
  // Fatal, because the loop below indexes starts up to 5.
  ASSERT_EQ(starts.size(), 6u);
  auto offsets = IndexOffsets::open(dir.file("w-tweets.idx"));
  ASSERT_TRUE(offsets.has_value());
  ASSERT_EQ(offsets->count(), 6u);
  for (std::uint64_t i = 0; i < 6; ++i) EXPECT_EQ(offsets->offset(i), starts[i]) << "record " << i;
  EXPECT_EQ(index_misfit(tweet_parser(params), windows_tweets, dir.file("w-tweets.idx")), std::nullopt);
}

// With no third column in the header, the message reads as the text "None". The time is still
// scaled: 1 becomes 60 seconds.
TEST_F(GeneratorDatasetTest, TwoColumnTweetsCarryNone) {
  const auto path = dir.write("two.csv", "time,magnitude\n1,2\n3,4\n");
  const auto tweets = orvex::make_indexed_dataset(tweet_parser(params), path, dir.file("two.idx"));
  ASSERT_EQ(tweets.size(), 2);
  EXPECT_EQ((*(tweets.begin() + 1)).msg, "None");
  EXPECT_EQ((*(tweets.begin() + 1)).m, 4.0);
  EXPECT_EQ((*tweets.begin()).t, 60u);
}

// The line "5,8" covers the 0-based positions 4 to 7, but the file holds only 0 to 5. Opening the
// cascades does not compare them with the tweets, so t4 and t5 can be read and the error comes at
// position 6.
TEST_F(GeneratorDatasetTest, PositionsPastTheTweetsFileFailWhenTheTweetIsRead) {
  const auto path = dir.write("beyond.csv", "first,last\n5,8\n");
  const auto tweets = orvex::make_indexed_dataset(tweet_parser(params), tweets_path, dir.file("tweets.idx"));
  const auto cascades = orvex::make_indexed_dataset(cascade_parser(tweets.begin()), path, dir.file("beyond.idx"));
  const auto cascade = *cascades.begin();  // reading the cascade itself reads no tweet
  auto it = cascade.begin;
  EXPECT_EQ((*it).msg, "t4");
  EXPECT_EQ((*++it).msg, "t5");
  try {
    *++it;
    ADD_FAILURE() << "tweet 6 of 6 was read";
  } catch (const std::ios_base::failure& error) {
    // Searched for rather than compared whole, since the standard library may add its own text to
    // the message of an ios_base::failure.
    EXPECT_NE(std::string(error.what()).find("random access out of indexed file"), std::string::npos) << error.what();
  }

  auto tweet_cache = orvex::cache(tweets.begin(), tweets.end(), 4, 2);
  const auto cached =
      orvex::make_indexed_dataset(cascade_parser(tweet_cache.begin()), path, dir.file("beyond.idx"));
  const auto cached_cascade = *cached.begin();
  EXPECT_EQ((*cached_cascade.begin).msg, "t4");
  try {
    *(cached_cascade.begin + 2);
    // Reached only if the read did not throw. The cascade begins at record 4, so begin + 2 asks
    // for record 6, which the cache itself refuses with its own exception type.
    ADD_FAILURE() << "tweet 6 of 6 was read through the cache";
  } catch (const std::out_of_range& error) {
    EXPECT_EQ(std::string(error.what()), "Cache record 6 is out of range: the cache holds 6 records");
  }
}

TEST_F(GeneratorDatasetTest, BadRecordEndsTheIndexBuildNamingFileAndRecord) {
  const auto bad_tweets = dir.write("bad_tweets.csv", "t,m,msg\n1,2,a\n3,4\n5,6,b\n");
  try {
    orvex::make_indexed_dataset(tweet_parser(params), bad_tweets, dir.file("bad_tweets.idx"));
    ADD_FAILURE() << "index built over a record without its message";
  } catch (const std::runtime_error& error) {
    // Records count from 0, so record 1 is the line "3,4". The header promises a third column;
    // looking for the comma before it, the parser runs on into the next line and meets its 5.
    EXPECT_EQ(std::string(error.what()), "Expected ,  but got 5 (data file \"" + bad_tweets + "\", record 1)");
  }
  // A failed build leaves no index file under the final name, so a later opening cannot take a
  // partial index for a whole one.
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad_tweets.idx")));

  const auto tweets = orvex::make_indexed_dataset(tweet_parser(params), tweets_path, dir.file("tweets.idx"));
  const auto bad_cascades = dir.write("bad_cascades.csv", "first,last\n1,2\n3,3\n0,5\n");
  try {
    orvex::make_indexed_dataset(cascade_parser(tweets.begin()), bad_cascades, dir.file("bad_cascades.idx"));
    ADD_FAILURE() << "index built over a cascade starting at 0";
  } catch (const std::runtime_error& error) {
    // Records 0 and 1 are valid; the third line, "0,5", is record 2. Position 0 names no tweet, as
    // positions start at 1.
    EXPECT_EQ(std::string(error.what()),
              "Invalid cascade 0,5: expected 1-based tweet positions first <= last, from 1 to 2147483647 "
              "(data file \"" + bad_cascades + "\", record 2)");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad_cascades.idx")));
}

// The replay workers' caches load their pages through RecordContextIterator::readInto(), straight into the pages'
// records, as they do from the dataset's own iterator.
static_assert(orvex::HoldsRecord<TweetDataset::iterator>);
static_assert(orvex::HoldsRecord<RecordContextIterator<TweetDataset>>);
static_assert(orvex::ReadsRecordInto<TweetDataset::iterator>);
static_assert(orvex::ReadsRecordInto<RecordContextIterator<TweetDataset>>);

// The ways of reading a record through RecordContextIterator: a copy (operator*), the held record (update()) and a
// record of the caller's (readInto()).
struct RecordRead {
  // Becomes the last part of the test's name, so it has to be unique in the list and made of
  // letters, digits or underscores.
  const char* name;
  // Returns the tweet by value, so the result stays valid when the iterator passed in is a
  // temporary. Lambdas without captures convert to this pointer type.
  Tweet (*read)(const RecordContextIterator<TweetDataset>&);
};

class RecordContext : public ::testing::TestWithParam<RecordRead> {};

// The replay workers read records through RecordContextIterator: an error names where it happened.
TEST_P(RecordContext, ErrorsNameTheDataFileTheIndexFileAndTheRecord) {
  const auto read = GetParam().read;
  TempDir dir;
  const Params params(dir.write("params", ""));
  const std::string data = dir.write("tweets.csv", "time,magnitude\n0,1\n1,2\n2,3\n");
  const std::string index = dir.file("tweets.idx");
  const auto tweets = orvex::make_indexed_dataset(tweet_parser(params), data, index);
  // The offsets in the index still hold, since one character replaces another. Records 0 and 2
  // read as before, and record 1 fails when its time is parsed.
  dir.write("tweets.csv", "time,magnitude\n0,1\nx,2\n2,3\n");  // changed after indexing, same length

  auto it = named_begin(tweets);
  EXPECT_EQ(read(it).t, 0u);
  EXPECT_EQ(named_end(tweets) - it, 3);
  it += 2;
  EXPECT_EQ(read(it).t, 2u);
  // Left open before the number, so that both errors below can add the record they expect.
  const std::string place = " (data file \"" + data + "\", index file \"" + index + "\", record ";
  try {
    read(named_begin(tweets) + 1);
    ADD_FAILURE() << "record 1 was read";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Expected a number for the tweet time but got \"x\"" + place + "1)");
  }
  try {
    read(named_end(tweets));
    ADD_FAILURE() << "the end was read";
  } catch (const std::runtime_error& error) {
    // An ios_base::failure is also a std::runtime_error, so one catch type serves both errors. The
    // message must start with the original text, and the place is looked for separately. The end
    // of three records is position 3.
    EXPECT_EQ(std::string(error.what()).find("random access out of indexed file"), 0u) << error.what();
    EXPECT_NE(std::string(error.what()).find(place + "3)"), std::string::npos) << error.what();
  }
}

// update() hands out the record that the dataset's iterator holds, not a copy of it.
TEST(RecordContextUpdate, HandsOutTheRecordTheDatasetIteratorHolds) {
  TempDir dir;
  const Params params(dir.write("params", ""));
  const auto tweets = orvex::make_indexed_dataset(
      tweet_parser(params), dir.write("tweets.csv", "time,magnitude,info\n0,1,first\n1,2,second\n"),
      dir.file("tweets.idx"));
  const auto it = named_begin(tweets) + 1;
  const Tweet& held = it.update();
  EXPECT_EQ(held.msg, "second");
  EXPECT_EQ(&it.update(), &held);  // the same record again, not read anew
  // The single read is that of record 1: neither building the index over both lines nor the second
  // update() adds to the count.
  EXPECT_EQ(tweets.recordReads(), 1u);
}

// Runs the RecordContext test once for each way of reading, so the three must give the same
// records and the same error texts.
INSTANTIATE_TEST_SUITE_P(
    Reads, RecordContext,
    ::testing::Values(RecordRead{"copy", [](const RecordContextIterator<TweetDataset>& it) { return *it; }},
                      RecordRead{"held", [](const RecordContextIterator<TweetDataset>& it) { return it.update(); }},
                      RecordRead{"into", [](const RecordContextIterator<TweetDataset>& it) {
                                   Tweet tweet;
                                   it.readInto(tweet);
                                   return tweet;
                                 }}),
    [](const ::testing::TestParamInfo<RecordRead>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace virelle
