#pragma once
// Small in-memory stand-ins for the replay's iterators, so that events and schedulers can be tested on hand-made
// cascades without files: tweets in a vector, and a vector-backed cascade iterator that knows its record number.

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "generator/params.hpp"
#include "generator/tweet.hpp"

namespace virelle::replay_test {

// Random-access enough for events: prefix ++, != and a const dereference into a vector of tweets.
class VectorTweetIterator {
 public:
  VectorTweetIterator() = default;
  VectorTweetIterator(const std::vector<Tweet>* tweets, std::size_t position) : tweets_(tweets), position_(position) {}

  const Tweet& operator*() const { return tweets_->at(position_); }
  VectorTweetIterator& operator++() {
    ++position_;
    return *this;
  }
  bool operator!=(const VectorTweetIterator& other) const {
    return tweets_ != other.tweets_ || position_ != other.position_;
  }
  std::size_t position() const noexcept { return position_; }

 private:
  const std::vector<Tweet>* tweets_ = nullptr;
  std::size_t position_ = 0;
};

// What the scheduler needs of a cascade record: its tweet range.
struct CascadeRange {
  VectorTweetIterator begin;
  VectorTweetIterator end;
};

// Walks a vector of cascade records; index() is the record's position in that vector. Counts dereferences, so that
// tests can see how often cascades are read.
class VectorCascadeIterator {
 public:
  VectorCascadeIterator(const std::vector<CascadeRange>* cascades, std::size_t position, int* reads = nullptr)
      : cascades_(cascades), position_(position), reads_(reads) {}

  const CascadeRange& operator*() const {
    if (reads_) ++*reads_;
    return cascades_->at(position_);
  }
  VectorCascadeIterator operator++(int) {
    VectorCascadeIterator before = *this;
    ++position_;
    return before;
  }
  bool operator!=(const VectorCascadeIterator& other) const { return position_ != other.position_; }
  std::uint32_t index() const { return static_cast<std::uint32_t>(position_); }

 private:
  const std::vector<CascadeRange>* cascades_;
  std::size_t position_;
  int* reads_;
};

// A data set of tweets grouped into cascades: cascade k holds the tweets of `own_times[k]` (their own times in
// seconds), with messages "c<k>-<j>" and magnitudes 10 * k + j, so that each tweet can be recognised in the output.
struct InMemoryDataSet {
  explicit InMemoryDataSet(const std::vector<std::vector<std::uint64_t>>& own_times) {
    std::vector<std::pair<std::size_t, std::size_t>> bounds;
    for (std::size_t k = 0; k < own_times.size(); ++k) {
      const auto first = tweets.size();
      for (std::size_t j = 0; j < own_times[k].size(); ++j) {
        Tweet tweet;
        tweet.t = own_times[k][j];
        tweet.time = static_cast<double>(own_times[k][j]);
        tweet.m = static_cast<double>(10 * k + j);
        tweet.msg = "c" + std::to_string(k) + "-" + std::to_string(j);
        tweets.push_back(tweet);
      }
      bounds.emplace_back(first, tweets.size());
    }
    // Iterators are taken once the tweets vector is complete.
    for (const auto& [first, last] : bounds) cascades.push_back({VectorTweetIterator(&tweets, first), VectorTweetIterator(&tweets, last)});
  }

  VectorCascadeIterator begin(int* reads = nullptr) const { return VectorCascadeIterator(&cascades, 0, reads); }
  VectorCascadeIterator end() const { return VectorCascadeIterator(&cascades, cascades.size()); }

  std::vector<Tweet> tweets;
  std::vector<CascadeRange> cascades;
};

// Params can only be read from a file: this writes `text` (keyword/value lines) to a scratch file and reads it.
inline std::unique_ptr<Params> make_params(const std::string& text) {
  static int counter = 0;
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    ("replay-params-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".txt");
  {
    std::ofstream file(path);
    file << text;
  }
  auto params = std::make_unique<Params>(path.string());
  std::filesystem::remove(path);
  return params;
}

}  // namespace virelle::replay_test
