#pragma once
// One replay worker's scheduler: turns its share of the cascades into one stream of tweet events in simulated
// time, with a bounded number of cascades in flight, paced by the time acceleration factor.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <random>
#include <thread>
#include <utility>

#include "generator/event.hpp"
#include "generator/params.hpp"

namespace virelle {

// How long to sleep, in milliseconds, before handing out an event due at simulated second `due` when the previous
// one was due at `last`, with simulated time running `acceleration` times faster than real time.
// No wait when `due` is not later than `last`. Otherwise (due - last) * 1000 is formed in unsigned 64-bit
// arithmetic, divided as a double by `acceleration` and truncated toward zero. A quotient beyond the range of a
// signed 32-bit count is capped at that range (INT32_MAX ms is about 24.8 days); a quotient that is not a number
// (a NaN factor) gives no wait. Positive finite factors are the only ones the generator accepts.
inline std::int32_t replay_wait_ms(std::uint64_t last, std::uint64_t due, double acceleration) noexcept {
  if (due <= last) return 0;
  const double quotient = static_cast<double>((due - last) * std::uint64_t{1000}) / acceleration;
  constexpr auto largest = std::numeric_limits<std::int32_t>::max();
  constexpr auto smallest = std::numeric_limits<std::int32_t>::min();
  if (std::isnan(quotient)) return 0;
  if (quotient >= static_cast<double>(largest)) return largest;
  if (quotient <= static_cast<double>(smallest)) return smallest;
  return static_cast<std::int32_t>(quotient);
}

// Requirements on the type parameters:
// - TweetIt: as for Event<TweetIt> (copy, prefix ++, !=, const dereference to a generator Tweet).
// - CascadeIt: copy, postfix ++, !=, `index()`, and a dereference giving a cascade record with `begin` and `end`
//   members of type TweetIt.
// - Engine: a uniform random bit generator accepted by std::uniform_int_distribution (the generator uses one
//   std::mt19937 per worker, used by that worker alone).
//
// At most `max_number_of_cascades` events are pending at any time. A cascade whose tweet range is empty is skipped
// where it would be admitted, and the next one is admitted in its place.
template <typename TweetIt, typename CascadeIt, typename Engine>
class Scheduler {
 public:
  using event_type = Event<TweetIt>;

  // Admits the first cascades of [first, end), in order, each at a random start offset. Errors raised while reading
  // a cascade pass through unchanged.
  Scheduler(const Params& parameters, CascadeIt first, CascadeIt end, Engine& random_engine)
      : params(parameters),
        cascade_begin(first),
        cascade_end(std::move(end)),
        next_cascade(std::move(first)),
        engine(random_engine),
        start_offset(0, parameters.range_start()) {
    for (std::uint32_t i = 0; i < params.max_number_of_cascades && admit_next(); ++i) {
    }
  }

  // Hands out the pending event with the earliest time, after sleeping for the simulated time elapsed since the
  // previous one (see replay_wait_ms). The returned event shows the tweet that is due now. When its cascade has no
  // tweet left, one new cascade is admitted, starting a random offset after this event's time.
  // Throws end_of_simulation when nothing is pending (and again on every later call).
  event_type operator++() {
    if (pending.empty()) throw end_of_simulation{};
    event_type event = pending.top();
    pending.pop();

    const auto wait = replay_wait_ms(last_time, event.time, params.time_acceleration_factor);
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    last_time = event.time;

    event_type due = event;
    ++event;
    if (event) {
      pending.push(std::move(event));
    } else {
      admit_next();
    }
    return due;
  }

 private:
  // Admits the next non-empty cascade of the range, if any: one draw from the engine, one new event starting that
  // many seconds after `last_time`. Returns whether an event was admitted.
  bool admit_next() {
    while (next_cascade != cascade_end) {
      CascadeIt candidate = next_cascade++;
      {
        const auto& record = *candidate;
        if (!(record.begin != record.end)) continue;  // no tweet to replay
      }
      const std::uint64_t offset = start_offset(engine);
      pending.emplace(std::move(candidate), last_time + offset);
      return true;
    }
    return false;
  }

  const Params& params;
  CascadeIt cascade_begin;
  CascadeIt cascade_end;
  CascadeIt next_cascade;
  Engine& engine;
  std::uniform_int_distribution<std::uint64_t> start_offset;
  std::priority_queue<event_type> pending;
  std::uint64_t last_time = 0;
};

// Builds a scheduler over [first, end); the caller names the tweet iterator type.
template <typename TweetIt, typename CascadeIt, typename Engine>
Scheduler<TweetIt, CascadeIt, Engine> scheduler(const Params& params, CascadeIt first, CascadeIt end,
                                                Engine& engine) {
  return Scheduler<TweetIt, CascadeIt, Engine>(params, std::move(first), std::move(end), engine);
}

}  // namespace virelle
