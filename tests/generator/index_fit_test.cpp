// Whether an index file fits its data file: indexes written for the very file fit, whatever its layout; indexes
// written for another version of the file, or for another data set, do not, and the reason is given.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "generator/cascade.hpp"
#include "generator/event.hpp"
#include "generator/index_fit.hpp"
#include "generator/stop_aware_parser.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/indexed_dataset.hpp"
#include "tests/support/temp_dir.hpp"

namespace virelle {
namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

const std::string written_before = "it was written before the data file's last change";
const std::string beyond_end = "its last entry lies beyond the end of the data file";
const std::string not_at_records = "its entries do not stand at the starts of the data file's records";
const std::string records_past = "the data file holds records past its last entry";

// The index that the dataset writes for `data`.
std::string build_index(const TweetParser& parser, const std::string& data, const std::string& index) {
  fs::remove(index);
  orvex::make_indexed_dataset(parser, data, index);
  return index;
}

// Makes the index look as old as a stale one, or the data as old as another data set's: the modification time
// check is then out of the way and the others are tested.
void age(const std::string& path, std::chrono::hours by) { fs::last_write_time(path, fs::last_write_time(path) - by); }

std::string many_tweets(int count, const std::string& message) {
  std::string text = "time,magnitude,info\n";
  for (int i = 0; i < count; ++i) text += std::to_string(i * 7) + "," + std::to_string(i % 9) + "," + message + "\n";
  return text;
}

class IndexFit : public ::testing::Test {
 protected:
  TempDir dir;
  Params params{dir.write("params", "")};
  TweetParser parser{params};
};

// Files whose own index fits, whatever their layout.
TEST_F(IndexFit, TheIndexWrittenForTheFileFits) {
  const std::vector<std::string> layouts = {
      "time,magnitude,info\n0,1,a\n1,2,b b\n",
      "time,magnitude,info\n0,1,a\n1,2,last without line end",
      "time,magnitude\n\n\n0,1\n  \n   1,2\n\t2 ; 3\n\n",  // blank lines, indented records, another separator
      "time,magnitude\n",                                  // no record: an empty index
      "time,magnitude\n \n\n",
      "time,magnitude,info\n0,1,\n1,2,\n",  // empty messages
      "time,magnitude,info\r\n0,1,a\r\n\r\n1,2,b b\r\n",  // Windows line ends
      "time,magnitude\r\n0,1\r\n1,2",
      many_tweets(5000, "a message, with commas and \"quotes\""),
  };
  for (const auto& content : layouts) {
    SCOPED_TRACE(content.substr(0, 60));
    const auto data = dir.write("tweets.csv", content);
    const auto index = build_index(parser, data, dir.file("tweets.idx"));
    EXPECT_EQ(index_misfit(parser, data, index), std::nullopt);
  }
}

TEST_F(IndexFit, CascadeFilesToo) {
  const auto tweets = orvex::make_indexed_dataset(parser, dir.write("tweets.csv", many_tweets(10, "m")),
                                                  dir.file("tweets.idx"));
  const auto cascades = cascade_parser(tweets.begin());
  const auto data = dir.write("cascades.csv", "first,last\n1,2\n\n3,3\n 4,10\n");
  fs::remove(dir.file("cascades.idx"));
  orvex::make_indexed_dataset(cascades, data, dir.file("cascades.idx"));
  EXPECT_EQ(index_misfit(cascades, data, dir.file("cascades.idx")), std::nullopt);

  age(dir.file("cascades.idx"), std::chrono::hours(1));
  dir.write("cascades.csv", "first,last\n1,2\n3,3\n4,10\n");  // one blank line fewer: records move
  age(data, std::chrono::hours(2));
  EXPECT_EQ(index_misfit(cascades, data, dir.file("cascades.idx")), not_at_records);
}

// An index written for one data set, used with another one (or another version of the file) whose modification
// time does not give it away.
TEST_F(IndexFit, AnotherDataSetsIndexIsFoundOut) {
  struct Case {
    const char* what;
    std::string indexed;  // the data the index was written for
    std::string used;     // the data it is used with
    std::optional<std::string> misfit;
  };
  const std::string base = many_tweets(400, "message");
  const Case cases[] = {
      {"the same content", base, base, std::nullopt},
      {"other line lengths", base, many_tweets(400, "a longer message than before"), not_at_records},
      {"a longer data set that begins the same", many_tweets(300, "message"), base, records_past},
      {"a shorter data set", base, many_tweets(100, "message"), beyond_end},
      {"an index with no entry for a data set with records", "time,magnitude\n", base, records_past},
      {"another header", "time,magnitude\n0,1\n1,2\n", "time,magnitude,info\n0,1\n1,2\n", not_at_records},
      {"records that shift by one byte", "time,magnitude\n10,1\n20,2\n30,3\n", "time,magnitude\n1,1\n20,2\n30,3\n",
       not_at_records},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = dir.write("tweets.csv", c.indexed);
    const auto index = build_index(parser, data, dir.file("tweets.idx"));
    dir.write("tweets.csv", c.used);
    age(data, std::chrono::hours(1));
    EXPECT_EQ(index_misfit(parser, data, index), c.misfit);
  }
}

TEST_F(IndexFit, AnIndexOlderThanItsDataFileDoesNotFit) {
  const auto data = dir.write("tweets.csv", many_tweets(10, "m"));
  const auto index = build_index(parser, data, dir.file("tweets.idx"));
  age(index, std::chrono::hours(1));
  EXPECT_EQ(index_misfit(parser, data, index), written_before);
  EXPECT_EQ(index_file_age_misfit(data, index), written_before);
}

// A data file whose last change lies in the future (copied with its times from a host whose clock runs ahead) is
// newer than any index written now: its index is judged by its content alone, which still finds a misfit.
TEST_F(IndexFit, ADataFileChangedInTheFutureIsJudgedByItsContentAlone) {
  const auto data = dir.write("tweets.csv", many_tweets(10, "m"));
  const auto index = build_index(parser, data, dir.file("tweets.idx"));
  EXPECT_EQ(data_file_time_ahead(data), std::nullopt);
  fs::last_write_time(data, fs::file_time_type::clock::now() + std::chrono::hours(1));
  const auto ahead = data_file_time_ahead(data);
  ASSERT_TRUE(ahead.has_value());
  EXPECT_GT(*ahead, 3000.0);
  EXPECT_LE(*ahead, 3600.0);
  EXPECT_EQ(index_file_age_misfit(data, index), std::nullopt);
  EXPECT_EQ(index_misfit(parser, data, index), std::nullopt);

  dir.write("tweets.csv", many_tweets(10, "a longer message"));
  fs::last_write_time(data, fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(index_misfit(parser, data, index), not_at_records);
  EXPECT_EQ(data_file_time_ahead(dir.file("missing.csv")), std::nullopt);
}

// Missing or unreadable files are left to the dataset, which names them when it opens them.
TEST_F(IndexFit, FilesThatCannotBeReadAreNoMisfit) {
  const auto data = dir.write("tweets.csv", many_tweets(10, "m"));
  EXPECT_EQ(index_misfit(parser, data, dir.file("missing.idx")), std::nullopt);
  const auto index = build_index(parser, data, dir.file("tweets.idx"));
  EXPECT_EQ(index_misfit(parser, dir.file("missing.csv"), index), std::nullopt);
  fs::create_directory(dir.file("folder"));
  EXPECT_EQ(index_misfit(parser, dir.file("folder"), index), std::nullopt);
}

TEST(IndexFitSample, TakesTheEndsAndEntriesSpreadBetweenThem) {
  using index_fit_detail::sampled_entries;
  EXPECT_EQ(sampled_entries(0, 62), std::vector<std::uint64_t>{});
  EXPECT_EQ(sampled_entries(1, 62), std::vector<std::uint64_t>{0});
  EXPECT_EQ(sampled_entries(3, 62), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(sampled_entries(100, 3), (std::vector<std::uint64_t>{0, 25, 50, 75, 99}));
  const auto many = sampled_entries(1'000'000'000, 62);
  EXPECT_EQ(many.size(), 64u);
  EXPECT_EQ(many.back(), 999'999'999u);
}

TEST_F(IndexFit, LineOfARecordCountsTheLinesBeforeIt) {
  const auto data = dir.write("tweets.csv", "time,magnitude\n\n0,1\n1,2\n\n\n  2,3\n3,4");
  const auto index = build_index(parser, data, dir.file("tweets.idx"));
  // Record 0 starts right after the header, before the blank line: its line is that of its first character.
  EXPECT_EQ(line_of_record(data, index, 0), 3u);
  EXPECT_EQ(line_of_record(data, index, 1), 4u);
  EXPECT_EQ(line_of_record(data, index, 2), 7u);
  EXPECT_EQ(line_of_record(data, index, 3), 8u);
  EXPECT_EQ(line_of_record(data, index, 4), std::nullopt);
  EXPECT_EQ(line_of_record(data, dir.file("missing.idx"), 0), std::nullopt);
}

// An index build stopped on request (a signal during a long build) leaves no index and no temporary file behind,
// and an existing index as it was; not stopped, the parser builds the same index as the plain one.
TEST_F(IndexFit, AStoppedIndexBuildLeavesTheIndexAsItWas) {
  const auto data = dir.write("tweets.csv", many_tweets(3000, "m"));
  const auto plain = build_index(parser, data, dir.file("plain.idx"));
  std::stop_source stop;
  const auto reader = stop_aware(parser, stop.get_token());
  orvex::make_indexed_dataset(reader, data, dir.file("aware.idx"));
  EXPECT_EQ(fs::file_size(dir.file("aware.idx")), fs::file_size(plain));

  stop.request_stop();
  EXPECT_THROW(orvex::make_indexed_dataset(reader, data, dir.file("stopped.idx")), replay_stopped);
  EXPECT_FALSE(fs::exists(dir.file("stopped.idx")));
  auto kept = orvex::make_indexed_dataset(reader, data, dir.file("aware.idx"));
  EXPECT_THROW(kept.update(), replay_stopped);
  EXPECT_EQ(fs::file_size(dir.file("aware.idx")), fs::file_size(plain));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace virelle
