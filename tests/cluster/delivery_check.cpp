/*
 * Walks the consumed messages once, decoding each, filing its text under its cascade and checking
 * its worker's partition and times on the way. Only after that pass can each cascade be compared
 * with the data set, since its tweets are gathered in input order. Problems accumulate instead of
 * stopping the check, and an empty result means none were found.
 */
#include "tests/cluster/delivery_check.hpp"

#include <map>
#include <utility>

#include "tests/pipeline/reference_collector.hpp"

namespace virelle::cluster_test {

namespace {

// Collects problems, keeping the first few in full and counting the rest.
class Problems {
 public:
  void add(const std::string& problem) {
    // Counts before comparing, so the tenth problem is still kept and the eleventh only counted;
    // with 13 problems, text() ends in "and 3 more".
    if (++count_ <= shown) text_ += problem + "\n";
  }
  std::string text() const {
    if (count_ <= shown) return text_;
    return text_ + "... and " + std::to_string(count_ - shown) + " more\n";
  }

 private:
  static constexpr std::size_t shown = 10;
  std::size_t count_ = 0;
  std::string text_;
};

}  // namespace

std::string delivery_problems(const pipeline_test::DataSet& data,
                              const std::vector<test_support::ConsumedMessage>& input, int partitions) {
  Problems problems;
  std::vector<std::vector<std::string>> received(data.cascades.size());
  std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> last_time;  // (partition, worker) -> t
  for (const auto& message : input) {
    const auto event = pipeline_test::decode_tweet_event(message);
    const std::string where = "partition " + std::to_string(message.partition) + " offset " +
                              std::to_string(message.offset);
    if (!event) {
      problems.add(where + ": not a tweet event: " + message.payload);
      continue;
    }
    // Must come before the indexing of `received`, which has one slot per cascade of the data set.
    if (event->cascade >= data.cascades.size()) {
      problems.add(where + ": cascade " + std::to_string(event->cascade) + " is not in the data set");
      continue;
    }
    received[event->cascade].push_back(event->msg);
    if (message.partition != event->source % partitions)
      problems.add(where + ": worker " + std::to_string(event->source) + " on the wrong partition");
    // try_emplace leaves an existing entry alone, so `last` still holds the previous time here.
    // Equal times pass.
    const auto [last, first_of_worker] = last_time.try_emplace({message.partition, event->source}, event->t);
    if (!first_of_worker && event->t < last->second)
      problems.add(where + ": worker " + std::to_string(event->source) + " went back in time, from t=" +
                   std::to_string(last->second) + " to t=" + std::to_string(event->t));
    // Stored even after a step back: times 5, 3, 4 give one problem, not two.
    last->second = event->t;
  }
  for (std::size_t c = 0; c < data.cascades.size(); ++c) {
    const auto& tweets = data.cascades[c];
    const auto& got = received[c];
    // Equal sizes let the loop below index both lists with `i`.
    if (got.size() != tweets.size()) {
      problems.add("cascade " + std::to_string(c) + ": " + std::to_string(got.size()) + " tweets stored, " +
                   std::to_string(tweets.size()) + " in the data set");
      continue;
    }
    for (std::size_t i = 0; i < tweets.size(); ++i)
      if (got[i] != tweets[i].message) {
        problems.add("cascade " + std::to_string(c) + ": tweet " + std::to_string(i + 1) + " is \"" + got[i] +
                     "\", the data set's is \"" + tweets[i].message + "\"");
        // One displaced tweet can shift those after it, so only the first mismatch per cascade is
        // reported.
        break;
      }
  }
  return problems.text();
}

}  // namespace virelle::cluster_test
