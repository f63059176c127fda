// What the collector must publish for a given input sequence: a compact second implementation of
// its processing rules, written for the end-to-end tests. It shares no code with the collector.
//
// Rules it follows, per source (the decimal message key), one event at a time:
//  1. retire every cascade of that source whose latest time lies at least `terminated` before the
//     event's time, earliest first: one final series (T_obs = its latest time) and one size
//     message per window (key = the window) for a cascade of at least `min_cascade_size` events,
//     nothing for a smaller one;
//  2. for each window in order, publish the partial series (T_obs = the window) of the live
//     cascades, oldest first, whose first time plus the window is at most the event's time,
//     stopping at the first that is not due;
//  3. apply the event: a "tweet" with an unknown id starts a cascade, a "retweet" with a known id
//     extends its cascade if that cascade is live and the event comes less than `terminated` after
//     the cascade's latest time (otherwise the id is forgotten); anything else is ignored.
// Every number is written with "%f"; the size's event count as a plain integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/topic_io.hpp"

namespace virelle::pipeline_test {

struct CollectorSettings {
  std::vector<double> windows;  // observation windows, in configuration order
  double terminated = 0;        // termination delay
  double min_cascade_size = 1;  // smallest event count that is reported
};

// One tweet event as the generator writes it, read back from its text.
struct TweetEvent {
  std::int32_t source = 0;    // the message key
  std::string type;           // "tweet" or "retweet"
  std::string msg;
  std::int64_t t = 0;         // at most 2^53 - 1
  std::int32_t m = 0;         // magnitude rounded to the nearest integer, halves away from zero
  std::string cid;            // the event identifier ("tweet_id"), shared by a replayed cascade
  std::uint64_t cascade = 0;  // the cascade's record number in the data set ("info": "cascade=N")
};

// Reads one input message; nothing when the key or the text is not what the generator writes.
std::optional<TweetEvent> decode_tweet_event(const test_support::ConsumedMessage& message);

struct Published {
  std::optional<std::string> key;  // size messages: the window; series: none
  std::string payload;
  // Final series and size messages of cascades retired at the same event with the same latest
  // time share a group number (>= 0): the collector may publish those cascades in any order.
  int tie_group = -1;
};

struct OpenCascade {
  std::int32_t source = 0;
  std::string cid;
  double t_end = 0;
  std::size_t events = 0;
};

struct ReferenceOutput {
  std::vector<Published> series;
  std::vector<Published> sizes;
  std::vector<OpenCascade> open;  // cascades still live when the input ends, by source then start
  std::size_t undecodable = 0;    // input messages skipped
};

// Processes `input` in the given order, as one collector that consumes it in that order would.
ReferenceOutput reference_collector(const std::vector<test_support::ConsumedMessage>& input,
                                    const CollectorSettings& settings);

// "%f" rendering of a number, as in every published text.
std::string fixed(double value);

// The published texts of a cascade with these fields.
std::string series_text(const std::string& cid, const std::string& msg, double T_obs, const std::vector<double>& times,
                        const std::vector<double>& magnitudes);
std::string size_text(const std::string& cid, std::size_t events, double t_end);

// The cascade id in a series or size text: what stands between "cid": and the next comma.
std::string cid_of(const std::string& payload);

// Messages as published, in no particular tie group, for comparing outputs of two collectors.
std::vector<Published> as_published(const std::vector<test_support::ConsumedMessage>& messages);

// Empty when `actual` is `expected` in order, except that within a tie group any order is
// accepted; otherwise a description of the first difference. `what` names the topic in it.
std::string compare_published(const std::vector<Published>& expected,
                              const std::vector<test_support::ConsumedMessage>& actual, const std::string& what);

// Empty when `actual` holds the messages of `expected` in any order, each as often; otherwise the
// counts of missing and extra messages with an example of each.
std::string compare_unordered(const std::vector<Published>& expected,
                              const std::vector<test_support::ConsumedMessage>& actual, const std::string& what);

// Like compare_published, but `actual` may stop anywhere: it must be a beginning of `expected`.
std::string compare_prefix(const std::vector<Published>& expected,
                           const std::vector<test_support::ConsumedMessage>& actual, const std::string& what);

}  // namespace virelle::pipeline_test
