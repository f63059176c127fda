// What the collector has done with its input, counted for its status lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace virelle {

// The kinds of result the collector publishes, each counted in its own figure.
enum class result_kind { partial_series, final_series, size_message };
inline constexpr std::size_t result_kind_count = 3;

// Why an input message was skipped, by the part of it that could not be
// decoded (input/skip_reason.hpp tells them apart).
enum class skip_reason { no_key, bad_key, bad_frame, bad_time, bad_magnitude, bad_tweet_id };
inline constexpr std::size_t skip_reason_count = 6;

struct work_figures {
  std::uint64_t events_read = 0;         // input messages of assigned partitions, decoded or not
  std::uint64_t skipped = 0;             // of those, the ones that could not be decoded
  std::uint64_t partial_series = 0;      // published; results refused for their size are not counted
  std::uint64_t final_series = 0;        // published
  std::uint64_t size_messages = 0;       // published (one per observation window of a cascade)
  std::uint64_t over_below_minimum = 0;  // cascades judged over with fewer than min_cascade_size events
  std::uint64_t retweets_ignored = 0;    // retweets whose cascade was already judged over, or unknown
  // For the metrics: the skipped messages by reason, and the results of each
  // kind refused for their size (not published, not counted above).
  std::array<std::uint64_t, skip_reason_count> skipped_by_reason{};
  std::array<std::uint64_t, result_kind_count> refused{};

  work_figures& operator+=(const work_figures& other) noexcept {
    events_read += other.events_read;
    skipped += other.skipped;
    partial_series += other.partial_series;
    final_series += other.final_series;
    size_messages += other.size_messages;
    over_below_minimum += other.over_below_minimum;
    retweets_ignored += other.retweets_ignored;
    for (std::size_t i = 0; i < skip_reason_count; ++i) skipped_by_reason[i] += other.skipped_by_reason[i];
    for (std::size_t i = 0; i < result_kind_count; ++i) refused[i] += other.refused[i];
    return *this;
  }
};

// The figure of `figures` that counts published results of `kind`.
inline std::uint64_t& published(work_figures& figures, result_kind kind) noexcept {
  switch (kind) {
    case result_kind::partial_series:
      return figures.partial_series;
    case result_kind::final_series:
      return figures.final_series;
    case result_kind::size_message:
      break;
  }
  return figures.size_messages;
}

// The figure of `figures` that counts results of `kind` refused for their size.
inline std::uint64_t& refused(work_figures& figures, result_kind kind) noexcept {
  return figures.refused[static_cast<std::size_t>(kind)];
}

// The figures of the work done for good and those of the work still pending:
// in the exactly-once mode, what the open transaction did, which counts only
// once the transaction commits and is forgotten when it aborts (the input is
// then read again and counted again). The at-least-once mode settles after
// every poll of its input: a result counts there once its delivery report
// says it was delivered, whenever that report is served.
class work_counts {
 public:
  // Where the processors and the main loop count; the reference stays valid.
  work_figures& pending() noexcept { return open; }
  void settle() noexcept {
    done += open;
    open = {};
  }
  void discard() noexcept { open = {}; }
  const work_figures& settled() const noexcept { return done; }

 private:
  work_figures done;
  work_figures open;
};

}  // namespace virelle
