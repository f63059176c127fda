// What the collector has done with its input, counted for its status lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace virelle {

// The kinds of result the collector publishes, each counted in its own figure.
enum class result_kind { partial_series, final_series, size_message };
inline constexpr std::size_t result_kind_count = 3;

// Why an input message was skipped, by the part of it that could not be
// decoded (input/skip_reason.hpp tells them apart).
enum class skip_reason { no_key, bad_key, bad_frame, bad_time, bad_magnitude, bad_tweet_id };
inline constexpr std::size_t skip_reason_count = 6;

// Partial series published per observation window, each window once (a window
// listed twice counts both of its series under one entry), in the order the
// windows were first named.
class window_counts {
 public:
  using entry = std::pair<double, std::uint64_t>;  // window, partial series

  // Adds `count` to `window`, which gets an entry of its own the first time.
  void add(double window, std::uint64_t count = 1) {
    for (entry& known : entries)
      if (known.first == window) {
        known.second += count;
        return;
      }
    entries.emplace_back(window, count);
  }
  // Every window of `other` added here, in its order where it is new.
  window_counts& operator+=(const window_counts& other) {
    for (const auto& [window, count] : other.entries) add(window, count);
    return *this;
  }
  // Every count back to 0, the windows and their room kept: a settle after
  // every poll then allocates nothing.
  void zero() noexcept {
    for (entry& known : entries) known.second = 0;
  }
  const std::vector<entry>& windows() const noexcept { return entries; }

 private:
  std::vector<entry> entries;
};

struct work_figures {
  std::uint64_t events_read = 0;         // input messages of assigned partitions, decoded or not
  std::uint64_t skipped = 0;             // of those, the ones that could not be decoded
  std::uint64_t partial_series = 0;      // published; results refused for their size are not counted
  window_counts partials_per_window;     // partial_series, window by window
  std::uint64_t final_series = 0;        // published
  std::uint64_t size_messages = 0;       // published (one per observation window of a cascade)
  std::uint64_t over_below_minimum = 0;  // cascades judged over with fewer than min_cascade_size events
  // Retweets ignored: those of a cascade already judged over (its retweets
  // came after a gap of `terminated` or more: a delay too short for the data
  // cuts cascades), and those of a cascade never seen (its tweet came before
  // this collector started, or was read by another member of the group).
  std::uint64_t retweets_after_end = 0;
  std::uint64_t retweets_of_unknown = 0;
  // For the metrics: the skipped messages by reason, and the results of each
  // kind refused for their size (not published, not counted above).
  std::array<std::uint64_t, skip_reason_count> skipped_by_reason{};
  std::array<std::uint64_t, result_kind_count> refused{};

  work_figures& operator+=(const work_figures& other) {
    events_read += other.events_read;
    skipped += other.skipped;
    partial_series += other.partial_series;
    partials_per_window += other.partials_per_window;
    final_series += other.final_series;
    size_messages += other.size_messages;
    over_below_minimum += other.over_below_minimum;
    retweets_after_end += other.retweets_after_end;
    retweets_of_unknown += other.retweets_of_unknown;
    for (std::size_t i = 0; i < skip_reason_count; ++i) skipped_by_reason[i] += other.skipped_by_reason[i];
    for (std::size_t i = 0; i < result_kind_count; ++i) refused[i] += other.refused[i];
    return *this;
  }

  // Every figure back to 0 (see window_counts::zero).
  void zero() noexcept {
    window_counts windows = std::move(partials_per_window);
    windows.zero();
    *this = {};
    partials_per_window = std::move(windows);
  }
};

// Counts one published result of `kind` in `figures`; a partial series also
// under its `window` (the T_obs it was posted with).
inline void count_published(work_figures& figures, result_kind kind, double window) {
  switch (kind) {
    case result_kind::partial_series:
      ++figures.partial_series;
      figures.partials_per_window.add(window);
      return;
    case result_kind::final_series:
      ++figures.final_series;
      return;
    case result_kind::size_message:
      ++figures.size_messages;
      return;
  }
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
  void settle() {
    done += open;
    open.zero();
  }
  void discard() noexcept { open.zero(); }
  const work_figures& settled() const noexcept { return done; }
  // Gives every window an entry from the start, in this order, so that the
  // status lines name each one, also before its first partial series.
  void expectWindows(const std::vector<double>& windows) {
    for (const double window : windows) done.partials_per_window.add(window, 0);
  }

 private:
  work_figures done;
  work_figures open;
};

}  // namespace virelle
