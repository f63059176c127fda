// Fuzz target: the cascade parser through an indexed dataset over a cascades data file holding the
// input, with both tweet iterator kinds: the tweets dataset's (as the generator's main thread reads
// cascades) and a paged cache's over it (as a replay worker does). The tweets file is fixed: five
// records.
//
// Invariants:
//  - building the index either succeeds or throws std::runtime_error naming the data file and the
//    record, leaving no file behind; both iterator kinds build alike;
//  - the dataset agrees with a plain reading of the same text through a stream that hands out one
//    character at a time: same cascades, or a failure at the same record with the same message;
//  - the parser's skip, which the index build uses, consumes, accepts and refuses as its read does,
//    with the same messages, through whole and trickling streams alike;
//  - every cascade has its base and 1 <= first <= last < 2^31 (offsets first - 1 and last), and
//    begin and end stand on those offsets;
//  - a cascade's tweets inside the tweets file read as the tweets file's records; a position past
//    it throws the stream failure "random access out of indexed file" through the dataset and
//    std::out_of_range through the cache, never anything else.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <ios>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "generator/cascade.hpp"
#include "generator/params.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"
#include "tests/generator/pass_over_trace.hpp"

namespace {

using virelle::fuzz::check;
using virelle::fuzz::contains;
using TweetDataset = orvex::IndexedDataset<virelle::TweetParser>;
using TweetCache = orvex::Cache<TweetDataset::iterator>;
using DatasetKind = TweetDataset::iterator;
using CacheKind = TweetCache::iterator;

constexpr std::int64_t tweet_count = 5;
const char* const tweets_text =
    "time,magnitude,info\n"
    "0,10,t0\n"
    "1,11,t1\n"
    "2,12,t2\n"
    "3,13,t3\n"
    "4,14,t4\n";

struct Fixture {
  virelle::fuzz::ScratchFolder folder{"virelle-fuzz-cascades"};
  virelle::Params params{"/dev/null"};
  std::optional<TweetDataset> tweets;
  std::optional<TweetCache> cache;

  Fixture() {
    folder.write("tweets.csv", tweets_text);
    tweets.emplace(virelle::tweet_parser(params), folder.file("tweets.csv"), folder.file("tweets.idx"));
    // Two pages of two tweets: a cascade's walk makes the cache load and evict pages.
    cache.emplace(tweets->begin(), tweets->end(), 2, 2);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The plain reading of the cascades text: offsets of every cascade, or the failure's message.
struct Reading {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> offsets;
  std::optional<std::string> failure;
};

template <typename It>
Reading read_plainly(const virelle::CascadeParser<It>& parser, const std::string& text) {
  virelle::fuzz::TrickleBuffer buffer(text);
  std::istream in(&buffer);
  Reading reading;
  parser.readBegin(in);
  const auto after_header = text.find('\n');
  if (after_header == std::string::npos ||
      text.find_first_not_of(" \t\n\v\f\r", after_header + 1) == std::string::npos)
    return reading;  // nothing but white space after the header: no record
  for (;;) {
    virelle::Cascade<It> cascade;
    try {
      parser.read(in, cascade);
    } catch (const std::runtime_error& error) {
      reading.failure = error.what();
      return reading;
    }
    if (in.fail()) {
      reading.failure = "unreadable";
      return reading;
    }
    reading.offsets.emplace_back(cascade.begin_offset, cascade.end_offset);
    if (!parser.readSeparator(in)) return reading;
  }
}

std::int64_t position_of(const DatasetKind& it) { return it.position(); }
std::int64_t position_of(const CacheKind& it) { return it.record(); }

// Reads the tweet at `it`, checking that it is the tweets file's record or the documented failure.
bool check_tweet(const DatasetKind& it) {
  const std::int64_t at = it.position();
  try {
    const auto& tweet = *it;
    check(at < tweet_count && tweet.msg == "t" + std::to_string(at), "a cascade's tweet is the file's record");
    return true;
  } catch (const std::ios_base::failure& error) {
    check(at >= tweet_count && contains(error.what(), "random access out of indexed file"),
          "only a position past the tweets file fails, as an out-of-range access", error.what());
    return false;
  }
}

bool check_tweet(const CacheKind& it) {
  const std::int64_t at = it.record();
  try {
    const auto& tweet = *it;
    check(at < tweet_count && tweet.msg == "t" + std::to_string(at), "a cascade's tweet is the file's record");
    return true;
  } catch (const std::out_of_range& error) {
    check(at >= tweet_count && contains(error.what(), "is out of range"),
          "only a position past the tweets file fails, as an out-of-range record", error.what());
    return false;
  }
}

// Builds the cascades dataset with the parser on `base` and checks it against the plain reading;
// returns the offsets read, or nothing when the build failed.
template <typename It>
std::optional<Reading> check_kind(const std::string& text, It base, const std::string& index_name) {
  auto& f = fixture();
  const std::string data_path = f.folder.file("cascades.csv");
  const std::string index_path = f.folder.file(index_name);
  std::filesystem::remove(index_path);
  const auto parser = virelle::cascade_parser(base);
  const Reading plain = read_plainly(parser, text);
  const std::string skip_difference = virelle::testing::skip_differs_from_read(parser, text);
  check(skip_difference.empty(), "skip consumes, accepts and refuses as read does", skip_difference);
  const std::size_t files_before = f.folder.entries();

  std::optional<orvex::IndexedDataset<virelle::CascadeParser<It>>> cascades;
  try {
    cascades.emplace(parser, data_path, index_path);
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    check(f.folder.entries() == files_before, "a failed build leaves no index or temporary file", message);
    check(plain.failure.has_value(), "the dataset fails only where the plain reading fails", message);
    const std::string context =
        " (data file \"" + data_path + "\", record " + std::to_string(plain.offsets.size()) + ")";
    const std::string expected =
        *plain.failure == "unreadable" ? "Record could not be read" + context : *plain.failure + context;
    check(message == expected, "the build fails at the same record with the parser's message", message + " / " + expected);
    return std::nullopt;
  }
  check(!plain.failure.has_value(), "the dataset fails where the plain reading fails", plain.failure.value_or(""));
  check(static_cast<std::size_t>(cascades->size()) == plain.offsets.size(), "the dataset has the plain reading's cascades");

  std::size_t i = 0;
  for (auto it = cascades->begin(); it != cascades->end(); ++it, ++i) {
    const auto cascade = *it;
    const auto [begin_offset, end_offset] = plain.offsets[i];
    check(cascade.begin_offset == begin_offset && cascade.end_offset == end_offset,
          "a cascade has the plain reading's offsets");
    check(cascade.has_base(), "a cascade read has its base");
    check(begin_offset < end_offset && end_offset <= virelle::max_cascade_position,
          "a cascade names 1 <= first <= last < 2^31");
    check(position_of(cascade.begin) == static_cast<std::int64_t>(begin_offset) &&
              position_of(cascade.end) == static_cast<std::int64_t>(end_offset),
          "begin and end stand on the offsets");
    // The cascade's first tweets, and the one before its end.
    auto tweet = cascade.begin;
    for (int n = 0; n < 3 && tweet != cascade.end && check_tweet(tweet); ++n) ++tweet;
    check_tweet(cascade.end - 1);
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& f = fixture();
  const std::string text(virelle::fuzz::as_text(data, size));
  f.folder.write("cascades.csv", text);

  const auto main_kind = check_kind<DatasetKind>(text, f.tweets->begin(), "cascades.idx");
  const auto worker_kind = check_kind<CacheKind>(text, f.cache->begin(), "cascades-worker.idx");
  check(main_kind.has_value() == worker_kind.has_value(), "both iterator kinds build alike");
  if (main_kind) check(main_kind->offsets == worker_kind->offsets, "both iterator kinds read the same cascades");
  return 0;
}
