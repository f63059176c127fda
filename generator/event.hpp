#pragma once
// Events of the replay: one cascade being replayed, positioned on the tweet it emits next.

#include <atomic>
#include <cstdint>
#include <limits>

namespace virelle {

// Thrown by value by Scheduler::operator++() when no event is left: the normal end of a replay worker.
struct end_of_simulation {};

// Thrown by value where a replay is asked to stop before its end (a signal, or another worker's failure). Like
// end_of_simulation it is no error, and it derives from no standard exception, so that code which adds context to
// errors lets it through.
struct replay_stopped {};

// a + b, or 2^64 - 1 when that does not fit.
constexpr std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The part of an event that does not depend on the tweet iterator type.
class EventBase {
 public:
  // Identifiers come from one counter for the whole process, shared by every worker's scheduler, so that every
  // replayed cascade gets its own (until the counter wraps from 4294967295 to 0).
  inline static std::atomic<std::uint32_t> next_free_idf{0};

  // Takes the next identifier; the event is due at `start_time`, whatever its first tweet's own time.
  EventBase(std::uint64_t start_time, std::uint64_t cascade_number)
      : idf(next_free_idf.fetch_add(1)), start(start_time), time(start_time), cascade(cascade_number) {}

  std::uint32_t id() const noexcept { return idf; }

  // Reversed on purpose: the earliest event counts as the greatest, so that a max-heap keeps it on top.
  // Events with the same time are not ordered further.
  bool operator<(const EventBase& other) const noexcept { return time > other.time; }

 private:
  std::uint32_t idf;

 public:
  std::uint64_t start;   // simulated time at which the cascade's replay starts
  std::uint64_t time;    // simulated time of the tweet emitted next: the ordering key
  std::uint64_t cascade; // position of the cascade's record in the cascades data file
  bool first = true;     // true while the tweet emitted next is the cascade's first
};

// An event over tweets reached through `TweetIt`.
//
// Requirements on TweetIt: default construction, copy, prefix ++, !=, and a const dereference giving a tweet record
// with an unsigned member `t` (its own time in seconds) and an `operator+(std::uint64_t)` that returns a copy
// shifted by that many seconds (the generator's Tweet).
//
// Events are plain values: a copy carries the identifier it was given at construction.
template <typename TweetIt>
class Event : public EventBase {
 public:
  // Requirements on CascadeIt: `index()` giving the cascade's record number, and a dereference giving a cascade
  // record whose `begin` and `end` members are TweetIt. The cascade is read once, here; afterwards the event holds
  // only copies of its two tweet iterators.
  template <typename CascadeIt>
  Event(CascadeIt c, std::uint64_t start_time) : EventBase(start_time, static_cast<std::uint64_t>(c.index())) {
    const auto& record = *c;
    current = record.begin;
    end = record.end;
  }

  // Moves to the cascade's next tweet; its due time is the cascade's start plus the tweet's own time, held at
  // 2^64 - 1 rather than wrapped around to an early time (the scheduler refuses it long before).
  Event& operator++() {
    ++current;
    if (current != end) time = saturated_sum(start, (*current).t);
    first = false;
    return *this;
  }

  Event operator++(int) {
    Event before = *this;
    ++*this;
    return before;
  }

  // A copy of the tweet emitted next, placed in simulated time (its `t` shifted by the cascade's start).
  // Requires a tweet left (the event converts to true).
  auto operator*() const { return *current + start; }

  // True while the event still has a tweet to emit.
  explicit operator bool() const { return current != end; }

  TweetIt current{};  // the tweet emitted next
  TweetIt end{};      // one past the cascade's last tweet
};

}  // namespace virelle
