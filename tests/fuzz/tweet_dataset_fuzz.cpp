// Fuzz target: the tweet parser through an indexed dataset over a tweets data file holding the
// input (its first byte picks seconds_per_time_unit).
//
// Invariants:
//  - building the index either succeeds or throws std::runtime_error: the header's message, or a
//    message naming the data file and the record; a failed build leaves no file behind;
//  - the dataset agrees with a plain reading of the same text through a stream that hands out one
//    character at a time (the parser's character-by-character path): same records, or a failure
//    at the same record with the same parser message;
//  - the parser's skip, which the index build uses, consumes, accepts and refuses as its read does, with the same
//    messages, through whole and trickling streams alike;
//  - every record reads back the same through one iterator walking forwards, through iterators
//    walking backwards (index lookups), and through a dataset reopened over the index just built;
//  - t is the time in seconds taken to the nearest second, at most 2^53 - 1; a message holds no line end, and the
//    two-column layout leaves it at "None";
//  - dereferencing end() throws the stream failure "random access out of indexed file".
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <ios>
#include <istream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "generator/params.hpp"
#include "generator/simulated_time.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/indexed_dataset.hpp"
#include "tests/generator/pass_over_trace.hpp"

namespace {

using virelle::Tweet;
using virelle::TweetParser;
using virelle::fuzz::check;
using virelle::fuzz::contains;

constexpr double seconds_per_time_unit_choices[] = {1.0, 60.0, 0.5, 1e-3, 1e300, 0.0, -1.0,
                                                    std::numeric_limits<double>::infinity()};

const virelle::fuzz::ScratchFolder& folder() {
  static const virelle::fuzz::ScratchFolder scratch("virelle-fuzz-tweets");
  return scratch;
}

bool same(const Tweet& a, const Tweet& b) {
  return a.t == b.t && std::bit_cast<std::uint64_t>(a.time) == std::bit_cast<std::uint64_t>(b.time) &&
         std::bit_cast<std::uint64_t>(a.m) == std::bit_cast<std::uint64_t>(b.m) && a.msg == b.msg;
}

// What a reading gives: the records read, and the failure that ended it, if any.
struct Reading {
  std::vector<Tweet> records;
  std::optional<std::string> failure;  // the parser's message, or "unreadable"
};

// The plain reading: the parser's contract followed by hand on a one-character-at-a-time stream.
Reading read_plainly(const TweetParser& parser, const std::string& text) {
  virelle::fuzz::TrickleBuffer buffer(text);
  std::istream in(&buffer);
  Reading reading;
  try {
    parser.readBegin(in);
  } catch (const std::runtime_error& error) {
    reading.failure = error.what();
    return reading;
  }
  const auto rest = text.find_first_not_of(" \t\n\v\f\r", static_cast<std::size_t>(in.tellg()));
  if (rest == std::string::npos) return reading;  // nothing but white space: no record
  for (;;) {
    Tweet tweet;
    try {
      parser.read(in, tweet);
    } catch (const std::runtime_error& error) {
      reading.failure = error.what();
      return reading;
    }
    if (in.fail()) {
      reading.failure = "unreadable";
      return reading;
    }
    reading.records.push_back(tweet);
    if (!parser.readSeparator(in)) return reading;
  }
}

void check_record(const TweetParser& parser, const Tweet& tweet) {
  const double seconds = tweet.time * parser.params->seconds_per_time_unit;
  // Both are exact as doubles, and so is their difference when t is right (they are then less than a second
  // apart).
  const double rounding = static_cast<double>(tweet.t) - seconds;
  check(seconds >= 0.0 && tweet.t <= virelle::largest_simulated_time && rounding > -0.5 && rounding <= 0.5,
        "t is the time in seconds, to the nearest second (a half going up), at most 2^53 - 1");
  check(tweet.msg.find('\n') == std::string::npos, "a message holds no line end", tweet.msg);
  if (!parser.has_msg) check(tweet.msg == "None", "the two-column layout leaves the message at None", tweet.msg);
}

void check_end_throws(const orvex::IndexedDataset<TweetParser>& dataset) {
  try {
    *dataset.end();
  } catch (const std::ios_base::failure& error) {
    check(contains(error.what(), "random access out of indexed file"), "end() names the out-of-range access",
          error.what());
    return;
  }
  virelle::fuzz::fail("dereferencing end() throws");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static virelle::Params params("/dev/null");
  params.seconds_per_time_unit =
      size == 0 ? 1.0 : seconds_per_time_unit_choices[data[0] % std::size(seconds_per_time_unit_choices)];
  const std::string text(virelle::fuzz::as_text(data, size).substr(size == 0 ? 0 : 1));

  const auto& scratch = folder();
  const std::string data_path = scratch.file("tweets.csv");
  const std::string index_path = scratch.file("tweets.idx");
  std::filesystem::remove(index_path);
  scratch.write("tweets.csv", text);

  const TweetParser parser = virelle::tweet_parser(params);
  const Reading plain = read_plainly(parser, text);
  const std::string skip_difference = virelle::testing::skip_differs_from_read(parser, text);
  check(skip_difference.empty(), "skip consumes, accepts and refuses as read does", skip_difference);

  std::optional<orvex::IndexedDataset<TweetParser>> dataset;
  try {
    dataset.emplace(parser, data_path, index_path);
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    check(scratch.entries() == 1, "a failed build leaves no index or temporary file", message);
    check(plain.failure.has_value(), "the dataset fails only where the plain reading fails", message);
    if (*plain.failure == "Expecting 1 or 2 ',' in data file") {
      check(message == *plain.failure, "a bad header fails with the parser's message", message);
      return 0;
    }
    const std::string context =
        " (data file \"" + data_path + "\", record " + std::to_string(plain.records.size()) + ")";
    const std::string expected =
        *plain.failure == "unreadable" ? "Record could not be read" + context : *plain.failure + context;
    check(message == expected, "the build fails at the same record with the parser's message", message + " / " + expected);
    return 0;
  }

  check(!plain.failure.has_value(), "the dataset fails where the plain reading fails", plain.failure.value_or(""));
  const auto& records = plain.records;
  check(dataset->size() >= 0 && static_cast<std::size_t>(dataset->size()) == records.size(),
        "the dataset has the records of the plain reading");
  check(std::filesystem::file_size(index_path) == 16 * records.size(), "the index holds 16 bytes per record");

  const TweetParser& own = dataset->parser();
  auto forward = dataset->begin();
  for (std::size_t i = 0; i < records.size(); ++i, ++forward) {
    check_record(own, records[i]);
    check(same(*forward, records[i]), "a forward walk reads the records of the plain reading");
  }
  for (std::size_t i = records.size(); i-- > 0;) {
    check(same(*(dataset->begin() + static_cast<std::int64_t>(i)), records[i]), "a fresh iterator reads record i");
  }
  auto backward = dataset->end();
  for (std::size_t i = records.size(); i-- > 0;) {
    --backward;
    check(same(*backward, records[i]), "a backward walk reads record i");
  }
  check_end_throws(*dataset);

  dataset.reset();
  const orvex::IndexedDataset<TweetParser> reopened(parser, data_path, index_path);
  check(static_cast<std::size_t>(reopened.size()) == records.size(), "the index read back gives the same size");
  if (!records.empty()) {
    check(same(*(reopened.end() - 1), records.back()), "the index read back reaches the last record");
    check(same(*reopened.begin(), records.front()), "the index read back reaches the first record");
  }
  check_end_throws(reopened);
  return 0;
}
