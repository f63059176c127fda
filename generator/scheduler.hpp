#pragma once
// One replay worker's scheduler: turns its share of the cascades into one stream of tweet events in simulated
// time, with a bounded number of cascades in flight, paced by the time acceleration factor.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "generator/event.hpp"
#include "generator/params.hpp"
#include "generator/replay_schedule.hpp"
#include "generator/simulated_time.hpp"

namespace virelle {

// Requirements on the type parameters:
// - TweetIt: as for Event<TweetIt> (copy, prefix ++, !=, const dereference to a generator Tweet).
// - CascadeIt: copy, postfix ++, !=, `index()`, and a dereference giving a cascade record with `begin` and `end`
//   members of type TweetIt.
// - Engine: a uniform random bit generator accepted by std::uniform_int_distribution (the generator uses one
//   std::mt19937 per worker, used by that worker alone).
// - Wait: callable with a std::chrono::nanoseconds offset from the start of the replay (see ReplaySchedule); it
//   returns once the event is due. It may throw to stop the replay early (the replay worker's wait does when it is
//   asked to stop); the scheduler is then left as it was before the step.
//
// At most `max_number_of_cascades` events are pending at any time. A cascade whose tweet range is empty is skipped
// where it would be admitted, and the next one is admitted in its place.
template <typename TweetIt, typename CascadeIt, typename Engine, typename Wait = SleepUntilDue>
class Scheduler {
 public:
  using event_type = Event<TweetIt>;

  // Admits the first cascades of [first, end), in order, each at a random start offset. Errors raised while reading
  // a cascade pass through unchanged.
  Scheduler(const Params& parameters, CascadeIt first, CascadeIt end, Engine& random_engine, Wait wait_until_due = {})
      : params(parameters),
        cascade_begin(first),
        cascade_end(std::move(end)),
        next_cascade(std::move(first)),
        engine(random_engine),
        start_offset(0, parameters.range_start()),
        schedule(parameters.time_acceleration_factor),
        wait(std::move(wait_until_due)) {
    for (std::uint32_t i = 0; i < params.max_number_of_cascades && admit_next(); ++i) {
    }
  }

  // Hands out the pending event with the earliest time once it is due on the replay's schedule (see
  // ReplaySchedule; the replay starts at the first step). The returned event shows the tweet that is due now. When
  // its cascade has no tweet left, one new cascade is admitted, starting a random offset after this event's time.
  // Throws end_of_simulation when nothing is pending (and again on every later call), and what the wait throws;
  // before waiting, std::runtime_error naming the cascade record when the tweet due would be sent at a simulated
  // time beyond largest_simulated_time (the scheduler is then left as it was).
  event_type operator++() {
    if (pending.empty()) throw end_of_simulation{};
    check_sent_time(pending.front());
    wait(schedule.offset_of(pending.front().time));
    // The pending events form a max-heap that is changed only as std::priority_queue changes its own (pop_heap and
    // pop_back to remove the top, push_back and push_heap to add), so events due at the same time leave in the same
    // order. The top is advanced where pop_heap puts it, at the back, rather than copied out and pushed back.
    std::pop_heap(pending.begin(), pending.end());
    event_type& event = pending.back();
    schedule.advance(event.time);

    event_type due = event;
    try {
      ++event;
    } catch (...) {
      pending.pop_back();  // the heap stays whole; the error ends the replay anyway
      throw;
    }
    if (event) {
      std::push_heap(pending.begin(), pending.end());
    } else {
      pending.pop_back();
      ++finished;
      admit_next();
    }
    return due;
  }

  // Simulated seconds covered so far (the sum of the forward steps between the events handed out).
  std::uint64_t simulated_elapsed() const noexcept { return schedule.simulated_elapsed(); }

  // Cascades whose last tweet has been handed out.
  std::uint64_t finished_cascades() const noexcept { return finished; }

 private:
  // Refuses, before waiting for it, an event whose tweet would be sent at a time beyond largest_simulated_time.
  // Each tweet is checked once its data file is read, but the worker's clock, to which it is added, grows with
  // every cascade chained after another. A tweet after a cascade's first is sent at its due time; the first is due
  // at the start and shown at the start plus its own time.
  void check_sent_time(const event_type& event) const {
    if (!event.first && event.time <= largest_simulated_time) return;
    const std::uint64_t own = (*event.current).t;
    const std::uint64_t sent = saturated_sum(event.start, own);
    if (sent <= largest_simulated_time) return;
    throw std::runtime_error(
        "Cascade record " + std::to_string(event.cascade) + " would send a tweet at simulated time " +
        (sent == std::numeric_limits<std::uint64_t>::max() ? "2^64 s or later" : std::to_string(sent) + " s") +
        " (the cascade's start " + std::to_string(event.start) + " s plus the tweet's own time " +
        std::to_string(own) + " s), beyond 2^53 - 1 (" + std::to_string(largest_simulated_time) +
        ") s, the largest time the collector holds; the clock of a worker grows with each cascade it replays");
  }

  // Admits the next non-empty cascade of the range, if any: one draw from the engine, one new event starting that
  // many seconds after the time of the last event handed out. Returns whether an event was admitted.
  bool admit_next() {
    while (next_cascade != cascade_end) {
      CascadeIt candidate = next_cascade++;
      {
        const auto& record = *candidate;
        if (!(record.begin != record.end)) continue;  // no tweet to replay
      }
      const std::uint64_t offset = start_offset(engine);
      pending.emplace_back(std::move(candidate), schedule.last_time() + offset);
      std::push_heap(pending.begin(), pending.end());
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
  std::vector<event_type> pending;  // a max-heap by EventBase::operator<: the earliest event on top
  ReplaySchedule schedule;
  Wait wait;
  std::uint64_t finished = 0;
};

// Builds a scheduler over [first, end); the caller names the tweet iterator type.
template <typename TweetIt, typename CascadeIt, typename Engine, typename Wait = SleepUntilDue>
Scheduler<TweetIt, CascadeIt, Engine, Wait> scheduler(const Params& params, CascadeIt first, CascadeIt end,
                                                      Engine& engine, Wait wait = {}) {
  return Scheduler<TweetIt, CascadeIt, Engine, Wait>(params, std::move(first), std::move(end), engine,
                                                     std::move(wait));
}

}  // namespace virelle
