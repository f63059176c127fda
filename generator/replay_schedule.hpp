#pragma once
// When, on the wall clock, each event of a replay is due: its simulated time divided by the acceleration factor.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>

namespace virelle {

// The wall-clock offsets, counted from the start of one worker's replay, at which its events are due.
//
// Each event waits for the simulated time elapsed since the previous event divided by the acceleration factor, and
// not at all when it is not later than the previous one (a cascade whose tweets are out of time order). Rather than
// rounding each wait on its own, the schedule adds the simulated steps up exactly and places every event at the sum
// divided by the factor: no fraction of a wait is lost however short the waits, and the time a worker spends between
// waits (reading, producing, oversleeping) is taken from the next wait instead of piling up, so a long replay keeps
// to its schedule.
class ReplaySchedule {
 public:
  explicit ReplaySchedule(double acceleration) noexcept : acceleration_(acceleration) {
    // The common factors are whole numbers that divide a second's nanoseconds (1, 500, 2000) or are whole numbers
    // of them (1e9, 1e12 for "as fast as possible"): their offsets are exact in integers, which is also cheaper per
    // event than the floating-point quotient.
    constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;
    if (!(acceleration >= 1 && acceleration < 0x1p64) || acceleration != std::trunc(acceleration)) return;
    const auto factor = static_cast<std::uint64_t>(acceleration);
    if (nanoseconds_per_second % factor == 0) {
      nanoseconds_per_step_ = nanoseconds_per_second / factor;
    } else if (factor % nanoseconds_per_second == 0) {
      steps_per_nanosecond_ = factor / nanoseconds_per_second;
    }
  }

  // The offset from the replay's start at which an event due at simulated second `due` is to be handed out when it
  // comes next, to the nearest nanosecond (halves rounded up). Does not change the schedule. Offsets beyond about
  // 146 years are held at that bound.
  std::chrono::nanoseconds offset_of(std::uint64_t due) const noexcept {
    const std::uint64_t elapsed = elapsed_after(due);
    if (nanoseconds_per_step_ != 0) {
      if (elapsed > max_nanoseconds / nanoseconds_per_step_) return max_offset;
      return std::chrono::nanoseconds(static_cast<std::int64_t>(elapsed * nanoseconds_per_step_));
    }
    if (steps_per_nanosecond_ != 0) {
      std::uint64_t nanoseconds = elapsed / steps_per_nanosecond_;
      if (elapsed % steps_per_nanosecond_ >= steps_per_nanosecond_ - steps_per_nanosecond_ / 2) ++nanoseconds;
      return nanoseconds >= max_nanoseconds ? max_offset
                                            : std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
    }
    const long double nanoseconds = static_cast<long double>(elapsed) / acceleration_ * 1e9L;
    if (!(nanoseconds > 0)) return std::chrono::nanoseconds::zero();  // also a NaN quotient
    if (nanoseconds >= static_cast<long double>(max_offset.count())) return max_offset;
    return std::chrono::nanoseconds(std::llround(nanoseconds));
  }

  // Takes the event due at `due` as handed out: later events are placed after it.
  void advance(std::uint64_t due) noexcept {
    elapsed_ = elapsed_after(due);
    last_time_ = due;
  }

  // Simulated time of the last event handed out (0 before the first).
  std::uint64_t last_time() const noexcept { return last_time_; }

  // Simulated seconds that the replay has covered so far: the sum of the forward steps between its events.
  std::uint64_t simulated_elapsed() const noexcept { return elapsed_; }

 private:
  static constexpr std::chrono::nanoseconds max_offset = std::chrono::nanoseconds::max() / 2;
  static constexpr auto max_nanoseconds = static_cast<std::uint64_t>(max_offset.count());

  std::uint64_t elapsed_after(std::uint64_t due) const noexcept {
    if (due <= last_time_) return elapsed_;
    const std::uint64_t step = due - last_time_;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    return step > largest - elapsed_ ? largest : elapsed_ + step;
  }

  double acceleration_;
  // At most one is non-zero: the whole nanoseconds of one simulated second, or the whole simulated seconds of one
  // nanosecond, when the acceleration gives such a number; both zero, the offsets are computed in floating point.
  std::uint64_t nanoseconds_per_step_ = 0;
  std::uint64_t steps_per_nanosecond_ = 0;
  std::uint64_t last_time_ = 0;
  std::uint64_t elapsed_ = 0;
};

// A wall clock that starts at its first use: due(offset) is the time point `offset` after that first call.
class ReplayClock {
 public:
  using clock = std::chrono::steady_clock;

  clock::time_point due(std::chrono::nanoseconds offset) {
    if (!start_) start_ = clock::now();
    return *start_ + std::chrono::duration_cast<clock::duration>(offset);
  }

 private:
  std::optional<clock::time_point> start_;
};

// The plain way of waiting for an event: sleeps until it is due, the replay starting at the first wait.
class SleepUntilDue {
 public:
  void operator()(std::chrono::nanoseconds offset) { std::this_thread::sleep_until(clock_.due(offset)); }

 private:
  ReplayClock clock_;
};

}  // namespace virelle
