// The collector's event record and the cascade under observation, shared by the
// source processor and the producers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/heap/binomial_heap.hpp>

namespace virelle {

// One tweet event as the collector sees it. It is filled by the decoder of the
// input messages, passed by constant reference and never stored: a cascade
// copies what it needs.
struct Tweet {
  std::string type;    // "tweet" starts a cascade, "retweet" extends one, anything else is ignored
  double source = 0;   // number of the emitting source; selects the processor
  std::string msg;     // message text, copied into the cascade this event creates
  std::int64_t t = 0;  // event time, in the unit of the observation windows; within +-largest_event_time
  std::int32_t m = 0;  // magnitude
  std::string info;    // further text: the cascade's, copied from its creating event for the JSON form
};

// The largest event time, in either direction, that the collector takes:
// 2^53 - 1. A cascade keeps its times as doubles, which hold every whole
// number up to 2^53 and its neighbours exactly; beyond, two times a second
// apart could become one. A generator's clock starts at 0 and reaches a few
// times 10^8 seconds in a long replay, far below.
inline constexpr std::int64_t largest_event_time = (std::int64_t{1} << 53) - 1;

struct tweetCascade;

// Heap order of the live cascades: the heap keeps at its top an element that no
// other compares greater than, so `*b < *a` puts the cascade with the earliest
// t_end there, the first one to expire. Cascades with equal t_end leave in
// creation order (seq), so that a processor rebuilt from its saved state
// publishes in the same order as the one it replaces.
struct ref_cascade_comparator {
  // Takes the references by constant reference rather than by value: the heap
  // compares on every push, pop and update, and copying a shared_ptr costs two
  // atomic reference-count updates each time.
  bool operator()(const std::shared_ptr<tweetCascade>& a,
                  const std::shared_ptr<tweetCascade>& b) const noexcept;
};

// The processor's heap of live cascades; it holds the only owning references.
using cascade_heap =
    boost::heap::binomial_heap<std::shared_ptr<tweetCascade>,
                               boost::heap::compare<ref_cascade_comparator>>;

// One cascade under observation: the event that started it and every later
// event applied to it, as two parallel time series.
//
// Invariants: magnitudes and times have the same length, at least 1; times
// front is the creating event's time; t_end is the last element of times.
struct tweetCascade {
  std::string cid;                  // broker key of the creating event
  std::string msg;                  // message of the creating event
  std::string info;                 // info of the creating event: published in the JSON form only
  std::vector<double> magnitudes;   // m of every event, in arrival order
  std::vector<double> times;        // t of every event, in arrival order
  double t_end;                     // t of the most recent event applied
  double terminated;                // over once an event comes this long after t_end
  cascade_heap::handle_type handle; // place in the processor's heap; set by the processor
  std::uint64_t seq = 0;            // creation order within the processor; set by the processor

  tweetCascade(std::string cid, const Tweet& creator, double terminated);

  // A cascade read back from saved state, taking over its series (of the same
  // length, at least 1); seq and handle are left for the processor to set.
  tweetCascade(std::string cid, std::string msg, std::vector<double> times, std::vector<double> magnitudes,
               double terminated);

  // Appends the event's time and magnitude; t_end takes the event's time even
  // when it is earlier than the previous t_end.
  void update(const Tweet& event);

  // True when the event comes strictly less than `terminated` after t_end.
  bool isAlive(const Tweet& event) const noexcept {
    return static_cast<double>(event.t) - t_end < terminated;
  }

  bool operator<(const tweetCascade& other) const noexcept { return t_end < other.t_end; }

  // {"type": "serie", "cid":<cid>,"msg":<msg>,"T_obs":<T_obs>,"times":[...],"magnitudes":[...]}
  // with every number in "%f" form and cid and msg copied unescaped.
  std::string toSeries(double T_obs) const;
  // The same text, written over `out`: a caller that keeps `out` between
  // series reuses its storage.
  void writeSeries(std::string& out, double T_obs) const;

  // {"type": "size", "cid":<cid>,"n_tot":<number of events>,"t_end":<t_end>}
  // with n_tot a plain integer and t_end in "%f" form.
  std::string toSize() const;
};

inline bool ref_cascade_comparator::operator()(const std::shared_ptr<tweetCascade>& a,
                                               const std::shared_ptr<tweetCascade>& b) const noexcept {
  if (*b < *a) return true;
  return !(*a < *b) && b->seq < a->seq;
}

}  // namespace virelle
