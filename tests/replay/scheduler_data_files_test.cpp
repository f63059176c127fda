// The scheduler over the generator's real data path: tweets and cascades read from files through indexed datasets,
// paged caches, a tabular view and a k-fold partition, as a replay worker builds them.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generator/cascade.hpp"
#include "generator/scheduler.hpp"
#include "generator/tweet_parser.hpp"
#include "in_memory_replay.hpp"
#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"
#include "orvex/partition.hpp"
#include "orvex/tabular.hpp"

namespace virelle {
namespace {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "replay-data-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string write(const std::string& name, const std::string& content) const {
    const auto full = (path_ / name).string();
    std::ofstream(full) << content;
    return full;
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

struct Seen {
  std::uint64_t cascade;
  std::string msg;
  std::uint64_t t;
  bool first;
  bool operator==(const Seen&) const = default;
  bool operator<(const Seen& o) const { return std::tie(cascade, msg, t, first) < std::tie(o.cascade, o.msg, o.t, o.first); }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{cascade " << s.cascade << " " << s.msg << " t=" << s.t << (s.first ? " first" : "") << "}";
}

// Tweets (one per line, own times in seconds) and four cascades over them; cascade 3 starts at a tweet whose own
// time is 5.
constexpr const char* tweets_file =
    "time,magnitude,info\n"
    "0,1.5,a0\n"
    "5,2,a1\n"
    "12,3,a2\n"
    "0,4,b0\n"
    "0,5,c0\n"
    "2,6,c1\n"
    "2,7,c2\n";
constexpr const char* cascades_file =
    "first,last\n"
    "1,3\n"
    "4,4\n"
    "5,7\n"
    "2,3\n";

class SchedulerOverDataFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    params = replay_test::make_params("time_acceleration_factor 1e15\ncascade_random_start_time_range 0\n");
    params->tweets_path = folder.write("tweets.csv", tweets_file);
    params->cascades_path = folder.write("cascades.csv", cascades_file);
    params->tweets_index_path = folder.file("tweets.idx");
    params->cascades_index_path = folder.file("cascades.idx");
  }

  // Replays fold `fold` of `folds` over the view ordered by `table`, with tiny caches so that pages are reloaded
  // while events hold iterators into them.
  std::vector<Seen> replay(const std::vector<std::uint32_t>& table, std::uint32_t folds, std::uint32_t fold) {
    const auto tweets =
        orvex::make_indexed_dataset(tweet_parser(*params), params->tweets_path, params->tweets_index_path);
    auto tweets_cache = orvex::cache(tweets.begin(), tweets.end(), 2, 1);
    const auto cascades = orvex::make_indexed_dataset(cascade_parser(tweets_cache.begin()), params->cascades_path,
                                                      params->cascades_index_path);
    auto cascades_cache = orvex::cache(cascades.begin(), cascades.end(), 1, 1);
    const auto view = orvex::custom(cascades_cache.begin(), table.begin(), table.end());
    const orvex::partition::KFold partition(view.begin(), view.end(), folds);
    std::mt19937 engine(3);
    auto s = scheduler<decltype(tweets_cache.begin())>(*params, partition.begin(fold), partition.end(fold), engine);
    std::vector<Seen> out;
    try {
      for (;;) {
        const auto event = ++s;
        const auto tweet = *event;
        out.push_back({event.cascade, tweet.msg, tweet.t, event.first});
      }
    } catch (const end_of_simulation&) {
    }
    return out;
  }

  ScratchFolder folder;
  std::unique_ptr<Params> params;
};

TEST_F(SchedulerOverDataFiles, OneCascadeInFlightFollowsTheFoldInViewOrder) {
  params->max_number_of_cascades = 1;
  // The view orders cascades 3, 1, 0, 2; fold 0 of 2 holds 3 and 1.
  const std::vector<Seen> expected{
      {3, "a1", 5, true},    // due at its start 0, shown at 0 + 5
      {3, "a2", 12, false},
      {1, "b0", 12, true},   // starts when cascade 3 ends, at 12
  };
  EXPECT_EQ(replay({3, 1, 0, 2}, 2, 0), expected);
}

TEST_F(SchedulerOverDataFiles, TheFoldsTogetherReplayEveryTweetOfEveryCascadeOnce) {
  params->max_number_of_cascades = 2;
  std::multiset<Seen> all;
  for (std::uint32_t fold = 0; fold < 3; ++fold) {
    for (const auto& seen : replay({2, 0, 3, 1}, 3, fold)) all.insert({seen.cascade, seen.msg, 0, seen.first});
  }
  const std::multiset<Seen> expected{
      {0, "a0", 0, true}, {0, "a1", 0, false}, {0, "a2", 0, false}, {1, "b0", 0, true},
      {2, "c0", 0, true}, {2, "c1", 0, false}, {2, "c2", 0, false}, {3, "a1", 0, true}, {3, "a2", 0, false},
  };
  EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace virelle
