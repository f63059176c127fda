// Rate-limited reports of the input messages the collector skips.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace virelle {

// Writes at most one line per `interval` to `out`, each naming the topic,
// partition and offset of a skipped message and why it was skipped; skips
// reported in between are held back and counted in the next line (or in
// finish()).
class skip_reporter {
 public:
  using clock = std::chrono::steady_clock;

  explicit skip_reporter(std::ostream& out, clock::duration interval = std::chrono::seconds(1));

  // Line format:
  //   collector: skipped the message at topic "T" partition P offset O: <reason>
  // followed by " (N more skipped messages were not reported)" when skips were
  // held back since the previous line.
  void report(std::string_view topic, std::int32_t partition, std::int64_t offset, std::string_view reason,
              clock::time_point now = clock::now());

  // Writes the count of held-back skips, if any:
  //   collector: N more skipped messages were not reported
  void finish();

  std::uint64_t heldBack() const noexcept { return held_back; }

 private:
  std::ostream& out;
  clock::duration interval;
  bool reported_once = false;
  clock::time_point last_line{};
  std::uint64_t held_back = 0;
};

}  // namespace virelle
