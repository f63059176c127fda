// Events, the replay schedule and the scheduler on hand-made cascades held in memory. The acceleration factor is so
// large that every wait ends at once, or the waits are only recorded, so these tests never sleep.

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "generator/event.hpp"
#include "generator/replay_schedule.hpp"
#include "generator/scheduler.hpp"
#include "generator/simulated_time.hpp"
#include "in_memory_replay.hpp"

namespace virelle {
namespace {

using replay_test::InMemoryDataSet;
using replay_test::make_params;
using replay_test::VectorTweetIterator;
using TestEvent = Event<VectorTweetIterator>;

// What one handed-out event shows, as the payload would.
struct Emitted {
  std::string msg;
  std::uint64_t t;       // rendered time: start + own time
  std::uint64_t time;    // due time used for ordering
  bool first;
  std::uint64_t cascade;
  std::uint32_t id;
};

bool operator==(const Emitted& a, const Emitted& b) {
  return std::tie(a.msg, a.t, a.time, a.first, a.cascade, a.id) ==
         std::tie(b.msg, b.t, b.time, b.first, b.cascade, b.id);
}

std::ostream& operator<<(std::ostream& os, const Emitted& e) {
  return os << "{" << e.msg << " t=" << e.t << " time=" << e.time << " first=" << e.first
            << " cascade=" << e.cascade << " id=" << e.id << "}";
}

Emitted emitted(const TestEvent& event) {
  const auto tweet = *event;
  return {tweet.msg, tweet.t, event.time, event.first, event.cascade, event.id()};
}

// Steps the scheduler until end_of_simulation; fails the test if it runs past `limit` events.
template <typename S>
std::vector<Emitted> run_to_end(S& s, std::size_t limit = 10000) {
  std::vector<Emitted> out;
  for (;;) {
    try {
      out.push_back(emitted(++s));
    } catch (const end_of_simulation&) {
      return out;
    }
    if (out.size() > limit) {
      ADD_FAILURE() << "scheduler did not end after " << limit << " events";
      return out;
    }
  }
}

// Parameters with waits of 0 ms and no random start offset unless asked.
std::unique_ptr<Params> fast_params(std::uint32_t max_cascades, double start_range_minutes = 0.0) {
  auto params = make_params("time_acceleration_factor 1e15\n");
  params->max_number_of_cascades = max_cascades;
  params->cascade_random_start_time_range = start_range_minutes;
  return params;
}

TEST(Event, StartsOnTheFirstTweetDueAtTheCascadeStart) {
  const InMemoryDataSet data({{5, 9}, {7, 8, 20}});
  EventBase::next_free_idf = 100;
  TestEvent e0(data.begin(), 1000);
  auto second = data.begin();
  second++;
  TestEvent e1(second, 2000);

  EXPECT_EQ(e0.id(), 100u);
  EXPECT_EQ(e1.id(), 101u);
  EXPECT_EQ(EventBase::next_free_idf.load(), 102u);
  EXPECT_EQ(e1.cascade, 1u);
  EXPECT_EQ(e1.start, 2000u);
  // Due at the start, whatever the first tweet's own time, but shown at start + own time.
  EXPECT_EQ(e1.time, 2000u);
  EXPECT_TRUE(e1.first);
  EXPECT_EQ((*e1).t, 2007u);
  EXPECT_EQ((*e1).msg, "c1-0");
  EXPECT_EQ(data.tweets[2].t, 7u) << "dereferencing must not change the stored tweet";
}

TEST(Event, AdvancesThroughItsCascadeKeepingItsIdentifier) {
  const InMemoryDataSet data({{7, 8, 20}});
  TestEvent event(data.begin(), 2000);
  const auto id = event.id();

  const TestEvent before = event++;
  EXPECT_TRUE(before.first);
  EXPECT_EQ((*before).msg, "c0-0");
  EXPECT_FALSE(event.first);
  EXPECT_EQ(event.time, 2008u);
  EXPECT_EQ((*event).t, 2008u);
  EXPECT_TRUE(static_cast<bool>(event));

  ++event;
  EXPECT_EQ(event.time, 2020u);
  EXPECT_EQ((*event).msg, "c0-2");
  EXPECT_EQ(event.id(), id);
  EXPECT_EQ(before.id(), id);

  ++event;
  EXPECT_FALSE(static_cast<bool>(event));
  EXPECT_EQ(event.time, 2020u) << "time is kept once the cascade has no tweet left";
}

TEST(Event, IdentifiersWrapAroundAtTheTopOfTheCounter) {
  const InMemoryDataSet data({{0, 1}});
  EventBase::next_free_idf = 4294967295u;
  const TestEvent last(data.begin(), 0);
  const TestEvent wrapped(data.begin(), 0);
  EXPECT_EQ(last.id(), 4294967295u);
  EXPECT_EQ(wrapped.id(), 0u);
}

TEST(Event, OrderingPutsTheEarliestOnTopOfAMaxHeap) {
  const EventBase early(10, 0), late(20, 1), also_early(10, 2);
  EXPECT_TRUE(late < early);
  EXPECT_FALSE(early < late);
  EXPECT_FALSE(early < also_early);
  EXPECT_FALSE(also_early < early);
}

// Each event's offset from the start of the replay, given the times it is due at in simulated seconds.
std::vector<std::chrono::nanoseconds> offsets_of(double acceleration, const std::vector<std::uint64_t>& times) {
  ReplaySchedule schedule(acceleration);
  std::vector<std::chrono::nanoseconds> offsets;
  for (const auto time : times) {
    offsets.push_back(schedule.offset_of(time));
    schedule.advance(time);
  }
  return offsets;
}

std::vector<std::uint64_t> one_second_apart(std::uint64_t count) {
  std::vector<std::uint64_t> times(count);
  std::iota(times.begin(), times.end(), 0);
  return times;
}

// Waits shorter than a millisecond add up instead of being rounded away: 1000 tweets one second apart last half a
// second at acceleration 2000, and 600 seconds last one second at acceleration 600.
TEST(ReplaySchedule, AddsUpWaitsShorterThanAMillisecondExactly) {
  using std::chrono::nanoseconds;
  const auto fast = offsets_of(2000, one_second_apart(1000));
  EXPECT_EQ(fast[1], nanoseconds(500'000));
  EXPECT_EQ(fast[999], nanoseconds(499'500'000));

  const auto slower = offsets_of(600, one_second_apart(601));
  EXPECT_NEAR(static_cast<double>(slower[1].count()), 1e9 / 600, 1.0);
  EXPECT_NEAR(static_cast<double>(slower[600].count()), 1e9, 1.0);

  // A long run at a factor whose waits are no whole number of nanoseconds does not drift either.
  const auto long_run = offsets_of(7, one_second_apart(1'000'001));
  EXPECT_NEAR(static_cast<double>(long_run.back().count()), 1e15 / 7, 1.0);
}

TEST(ReplaySchedule, FollowsTheSimulatedStepsAndNeverWaitsForAnEarlierTime) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    double acceleration;
    std::vector<std::uint64_t> times;
    std::vector<milliseconds> offsets;
  };
  const Case cases[] = {
      {"the first event waits for its whole start time", 500, {600, 603}, {milliseconds(1200), milliseconds(1206)}},
      {"a tie waits nothing", 1, {5, 5, 6}, {milliseconds(5000), milliseconds(5000), milliseconds(6000)}},
      // Going back in time costs no wait, and the next step counts from the earlier time.
      {"time going backwards", 1, {10, 4, 7, 12},
       {milliseconds(10000), milliseconds(10000), milliseconds(13000), milliseconds(18000)}},
      {"events at time 0", 3, {0, 0}, {milliseconds(0), milliseconds(0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto offsets = offsets_of(c.acceleration, c.times);
    ASSERT_EQ(offsets.size(), c.offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], c.offsets[i]) << "event " << i;
  }
}

TEST(ReplaySchedule, CountsTheSimulatedTimeCoveredAndBoundsHugeOffsets) {
  ReplaySchedule schedule(1.0);
  for (const std::uint64_t time : {100u, 40u, 70u}) schedule.advance(time);
  EXPECT_EQ(schedule.simulated_elapsed(), 130u);
  EXPECT_EQ(schedule.last_time(), 70u);

  const ReplaySchedule tiny(1e-300);
  EXPECT_GT(tiny.offset_of(1), std::chrono::hours(24 * 365 * 100)) << "an offset too large is held at a bound";
  EXPECT_EQ(tiny.offset_of(0), std::chrono::nanoseconds(0));
  const ReplaySchedule huge(1.0);
  EXPECT_GT(huge.offset_of(std::numeric_limits<std::uint64_t>::max()), std::chrono::hours(24 * 365 * 100));
}

// Factors that are whole numbers dividing a second's nanoseconds, or whole numbers of them, give exact offsets,
// to the nearest nanosecond with halves rounded up; others keep the floating-point quotient.
TEST(ReplaySchedule, WholeFactorsGiveOffsetsToTheNearestNanosecond) {
  using std::chrono::nanoseconds;
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    double acceleration;
    std::uint64_t due;  // simulated seconds after the start (the schedule's first event)
    nanoseconds offset;
  };
  const Case cases[] = {
      {1, 3, nanoseconds(3'000'000'000)},
      {500, 3, nanoseconds(6'000'000)},
      {2000, 1, nanoseconds(500'000)},
      {1e9, 7, nanoseconds(7)},
      {1e12, 1499, nanoseconds(1)},
      {1e12, 1500, nanoseconds(2)},  // half a nanosecond: up
      {1e12, 2500, nanoseconds(3)},
      {3e12, 1499, nanoseconds(0)},
      {3e12, 1500, nanoseconds(1)},
      {3e9, 1, nanoseconds(0)},  // a third
      {3e9, 2, nanoseconds(1)},  // two thirds
      {1e12, top, nanoseconds(18'446'744'073'709'552)},
      {7, 3, nanoseconds(428'571'429)},     // no whole number of nanoseconds per second: the quotient, rounded
      {0.5, 1, nanoseconds(2'000'000'000)}, // below 1
      {1e9 + 1, 1'000'000'001, nanoseconds(1'000'000'000)},  // neither divides the other
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("acceleration " + std::to_string(c.acceleration) + ", due " + std::to_string(c.due));
    const ReplaySchedule schedule(c.acceleration);
    EXPECT_EQ(schedule.offset_of(c.due), c.offset);
  }
  // Offsets too large for the clock are held at the bound that the floating-point path holds them at.
  const auto bound = ReplaySchedule(1e-300).offset_of(1);
  EXPECT_EQ(ReplaySchedule(1).offset_of(top), bound);
  EXPECT_EQ(ReplaySchedule(1).offset_of(top / 1'000'000'000), bound);
  EXPECT_EQ(ReplaySchedule(1).offset_of(4'611'686'018), nanoseconds(4'611'686'018'000'000'000));
  EXPECT_LT(nanoseconds(4'611'686'018'000'000'000), bound);
}

// Records the offsets the scheduler waits for; can be told to throw, as the replay worker's wait does on a stop.
struct RecordingWait {
  std::vector<std::chrono::nanoseconds>* offsets;
  bool* stop;
  void operator()(std::chrono::nanoseconds offset) const {
    if (*stop) throw std::runtime_error("stopped");
    offsets->push_back(offset);
  }
};

TEST(Scheduler, WaitsForEachEventOnTheScheduleAndAStoppedWaitTakesNothing) {
  const InMemoryDataSet data({{0, 3, 4}, {0, 1}});
  auto params = make_params("time_acceleration_factor 4\ncascade_random_start_time_range 0\nmax_number_of_cascades 1\n");
  std::mt19937 engine(1);
  std::vector<std::chrono::nanoseconds> offsets;
  bool stop = false;
  auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine, RecordingWait{&offsets, &stop});

  EXPECT_EQ(emitted(++s).msg, "c0-0");
  EXPECT_EQ(emitted(++s).msg, "c0-1");
  stop = true;
  EXPECT_THROW(++s, std::runtime_error);
  EXPECT_THROW(++s, std::runtime_error);
  stop = false;
  EXPECT_EQ(emitted(++s).msg, "c0-2") << "the event whose wait was stopped is still the next one";
  EXPECT_EQ(emitted(++s).msg, "c1-0");
  EXPECT_EQ(emitted(++s).msg, "c1-1");
  EXPECT_THROW(++s, end_of_simulation);
  // Simulated times 0, 3, 4, then c1 from 4: 4 and 5; a quarter of a second per simulated second.
  using std::chrono::milliseconds;
  const std::vector<std::chrono::nanoseconds> expected{milliseconds(0), milliseconds(750), milliseconds(1000),
                                                       milliseconds(1000), milliseconds(1250)};
  EXPECT_EQ(offsets, expected);
  EXPECT_EQ(s.simulated_elapsed(), 5u);
}

TEST(Scheduler, EmptyRangeOrNoCascadeInFlightEndsAtOnceAndForever) {
  const InMemoryDataSet data({{0, 1}, {0}});
  auto params = fast_params(10);
  std::mt19937 engine(1);

  auto empty = scheduler<VectorTweetIterator>(*params, data.end(), data.end(), engine);
  EXPECT_THROW(++empty, end_of_simulation);
  EXPECT_THROW(++empty, end_of_simulation);

  params->max_number_of_cascades = 0;
  auto none = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine);
  EXPECT_THROW(++none, end_of_simulation);
}

// Two cascades in flight, no start offset: c0 and c1 start at 0; when c1 ends at time 3, c2 starts at 3.
TEST(Scheduler, AdmitsInRangeOrderWithinTheBoundAndEmitsEarliestFirst) {
  const InMemoryDataSet data({{0, 10}, {0, 3}, {0, 1}});
  auto params = fast_params(2);
  std::mt19937 engine(1);
  EventBase::next_free_idf = 0;
  auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine);
  EXPECT_EQ(EventBase::next_free_idf.load(), 2u) << "only two cascades are admitted at construction";

  const auto out = run_to_end(s);
  ASSERT_EQ(out.size(), 6u);
  // The two first tweets are due at 0: a tie, handed out in either order.
  const std::set<std::string> opening{out[0].msg, out[1].msg};
  EXPECT_EQ(opening, (std::set<std::string>{"c0-0", "c1-0"}));
  for (int i : {0, 1}) {
    EXPECT_TRUE(out[i].first);
    EXPECT_EQ(out[i].t, 0u);
    EXPECT_EQ(out[i].id, out[i].cascade) << "ids are taken in admission order";
  }
  const std::vector<Emitted> rest{
      {"c1-1", 3, 3, false, 1, 1},
      {"c2-0", 3, 3, true, 2, 2},   // admitted when c1 ended, at its last time
      {"c2-1", 4, 4, false, 2, 2},
      {"c0-1", 10, 10, false, 0, 0},
  };
  EXPECT_EQ(std::vector<Emitted>(out.begin() + 2, out.end()), rest);
  EXPECT_THROW(++s, end_of_simulation) << "every further step ends again";
}

// A first tweet with its own nonzero time is due at the cascade's start, yet shows start + own time; the next
// cascade is admitted in the same step as a one-tweet cascade is handed out.
TEST(Scheduler, OneTweetCascadesAreHandedOutAsFirstAndReplacedAtOnce) {
  const InMemoryDataSet data({{5}, {7}, {0}});
  auto params = fast_params(1);
  std::mt19937 engine(1);
  EventBase::next_free_idf = 0;
  auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine);
  const auto out = run_to_end(s);
  const std::vector<Emitted> expected{
      {"c0-0", 5, 0, true, 0, 0},
      {"c1-0", 7, 0, true, 1, 1},
      {"c2-0", 0, 0, true, 2, 2},
  };
  EXPECT_EQ(out, expected);
}

TEST(Scheduler, SkipsEmptyCascadesWhereTheyWouldBeAdmitted) {
  const InMemoryDataSet data({{}, {0, 2}, {}, {}, {1}, {}});
  std::mt19937 engine(1);

  // One in flight: c4 replaces c1 when c1 ends at 2, past the empty c2 and c3.
  auto one = fast_params(1);
  EventBase::next_free_idf = 0;
  auto s = scheduler<VectorTweetIterator>(*one, data.begin(), data.end(), engine);
  const std::vector<Emitted> expected{
      {"c1-0", 0, 0, true, 1, 0},
      {"c1-1", 2, 2, false, 1, 0},
      {"c4-0", 3, 2, true, 4, 1},
  };
  EXPECT_EQ(run_to_end(s), expected);

  // Two in flight: both slots go to the two non-empty cascades at construction.
  auto two = fast_params(2);
  EventBase::next_free_idf = 0;
  auto both = scheduler<VectorTweetIterator>(*two, data.begin(), data.end(), engine);
  EXPECT_EQ(EventBase::next_free_idf.load(), 2u);
  std::multiset<std::string> messages;
  for (const auto& e : run_to_end(both)) messages.insert(e.msg);
  EXPECT_EQ(messages, (std::multiset<std::string>{"c1-0", "c1-1", "c4-0"}));
}

TEST(Scheduler, OnlyEmptyCascadesGiveNothing) {
  const InMemoryDataSet data({{}, {}});
  auto params = fast_params(1);
  std::mt19937 engine(1);
  auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine);
  EXPECT_THROW(++s, end_of_simulation);
}

// Each admission draws exactly one offset from the engine, in range order; empty cascades draw nothing.
TEST(Scheduler, DrawsOneStartOffsetPerAdmittedCascade) {
  const InMemoryDataSet data({{0}, {}, {0}, {0}, {0}});
  auto params = fast_params(10, 10.0);
  std::mt19937 engine(2024);
  std::mt19937 reference = engine;
  std::uniform_int_distribution<std::uint64_t> offsets(0, params->range_start());
  std::map<std::uint64_t, std::uint64_t> expected_start;  // cascade -> start
  for (std::uint64_t c : {0, 2, 3, 4}) expected_start[c] = offsets(reference);

  auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine);
  EXPECT_EQ(engine, reference) << "construction admits all four and draws four numbers";
  std::map<std::uint64_t, std::uint64_t> start;
  for (const auto& e : run_to_end(s)) start[e.cascade] = e.t;
  EXPECT_EQ(start, expected_start);
}

// With one cascade in flight, cascades are replayed one after another in range order, each starting a random
// offset (up to range_start) after the previous one's last tweet.
TEST(Scheduler, OneCascadeInFlightReplaysCascadesOneAfterAnother) {
  const InMemoryDataSet data({{0, 4, 9}, {0, 1}, {0}, {0, 30, 31}});
  auto params = fast_params(1, 0.5);  // offsets 0 to 30 s
  std::mt19937 engine(7);
  auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine);
  const auto out = run_to_end(s);
  ASSERT_EQ(out.size(), 9u);
  const std::vector<std::string> order{"c0-0", "c0-1", "c0-2", "c1-0", "c1-1", "c2-0", "c3-0", "c3-1", "c3-2"};
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].msg, order[i]);
    if (out[i].first) {
      EXPECT_GE(out[i].time, previous_end);
      EXPECT_LE(out[i].time, previous_end + 30);
    }
    if (i + 1 == out.size() || out[i + 1].first) previous_end = out[i].time;
  }
}

// Whole-run properties on a bigger random data set, for several bounds and seeds.
TEST(Scheduler, ReplaysEveryTweetOnceInTimeOrderWithOneIdentifierPerCascade) {
  std::mt19937 maker(99);
  std::vector<std::vector<std::uint64_t>> own_times;
  for (int c = 0; c < 60; ++c) {
    std::vector<std::uint64_t> times{0};
    const int n = std::uniform_int_distribution<int>(0, 6)(maker);
    for (int j = 0; j < n; ++j) times.push_back(times.back() + std::uniform_int_distribution<int>(0, 50)(maker));
    own_times.push_back(times);
  }
  const InMemoryDataSet data(own_times);

  for (std::uint32_t bound : {1u, 3u, 17u, 100u}) {
    for (std::uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE("bound " + std::to_string(bound) + ", seed " + std::to_string(seed));
      auto params = fast_params(bound, 1.0);
      std::mt19937 engine(seed);
      auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine);
      const auto out = run_to_end(s);

      ASSERT_EQ(out.size(), data.tweets.size());
      std::map<std::uint64_t, std::vector<Emitted>> by_cascade;
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) {
          EXPECT_LE(out[i - 1].time, out[i].time) << "at event " << i;
        }
        by_cascade[out[i].cascade].push_back(out[i]);
      }
      std::set<std::uint32_t> ids;
      std::size_t in_flight = 0, most_in_flight = 0;
      std::map<std::uint64_t, std::size_t> left;
      for (std::size_t c = 0; c < own_times.size(); ++c) left[c] = own_times[c].size();
      for (const auto& e : out) {
        if (e.first) most_in_flight = std::max(most_in_flight, ++in_flight);
        if (--left[e.cascade] == 0) --in_flight;
      }
      EXPECT_LE(most_in_flight, bound);
      for (const auto& [c, events] : by_cascade) {
        ASSERT_EQ(events.size(), own_times[c].size()) << "cascade " << c;
        const auto start = events.front().t;  // the first own time is 0
        for (std::size_t j = 0; j < events.size(); ++j) {
          EXPECT_EQ(events[j].msg, "c" + std::to_string(c) + "-" + std::to_string(j));
          EXPECT_EQ(events[j].first, j == 0);
          EXPECT_EQ(events[j].t, start + own_times[c][j]);
          EXPECT_EQ(events[j].id, events.front().id);
        }
        ids.insert(events.front().id);
      }
      EXPECT_EQ(ids.size(), by_cascade.size()) << "one identifier per cascade, unique across cascades";
    }
  }
}

// The worker's clock grows with each cascade it chains after another, so tweets that each lie within the times the
// collector holds can still add up beyond them. Such a tweet is refused before its wait, naming its cascade record,
// rather than sent for the collector to drop (or, past 2^64, wrapped around to an early time).
TEST(Scheduler, RefusesBeforeWaitingATweetBeyondTheTimesTheCollectorHolds) {
  constexpr std::uint64_t largest = largest_simulated_time;
  const std::string beyond = ", beyond 2^53 - 1 (9007199254740991) s, the largest time the collector holds; the clock "
                             "of a worker grows with each cascade it replays";
  const struct {
    const char* name;
    std::vector<std::vector<std::uint64_t>> own_times;
    std::vector<std::string> sent;  // before the refusal
    std::string message;
  } cases[] = {
      {"a later tweet of the next cascade",
       {{0, largest}, {0, 5}},
       {"c0-0", "c0-1", "c1-0"},
       "Cascade record 1 would send a tweet at simulated time 9007199254740996 s (the cascade's start "
       "9007199254740991 s plus the tweet's own time 5 s)" + beyond},
      {"the first tweet of the next cascade, at its own time after the start",
       {{0, largest}, {1, 2}},
       {"c0-0", "c0-1"},
       "Cascade record 1 would send a tweet at simulated time 9007199254740992 s (the cascade's start "
       "9007199254740991 s plus the tweet's own time 1 s)" + beyond},
      {"a time past 2^64",
       {{0, 10}, {0, 18446744073709551611ULL}},
       {"c0-0", "c0-1", "c1-0"},
       "Cascade record 1 would send a tweet at simulated time 2^64 s or later (the cascade's start 10 s plus the "
       "tweet's own time 18446744073709551611 s)" + beyond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InMemoryDataSet data(c.own_times);
    auto params = make_params("time_acceleration_factor 1e15\ncascade_random_start_time_range 0\n"
                              "max_number_of_cascades 1\n");
    std::mt19937 engine(1);
    std::vector<std::chrono::nanoseconds> offsets;
    bool stop = false;
    auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine, RecordingWait{&offsets, &stop});
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < c.sent.size(); ++i) sent.push_back(emitted(++s).msg);
    EXPECT_EQ(sent, c.sent);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        const auto event = ++s;
        ADD_FAILURE() << "sent " << (*event).msg << " at " << (*event).t;
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
      }
    }
    EXPECT_EQ(offsets.size(), c.sent.size()) << "no wait for the refused tweet";
  }
}

// The scheduler's step as first written: the pending events in a std::priority_queue, the top copied out, popped,
// advanced and pushed back, or replaced by one new cascade. Events due at the same time leave in whatever order that
// queue gives them; the scheduler must give the same.
std::vector<Emitted> replay_through_a_priority_queue(const InMemoryDataSet& data, std::uint32_t bound,
                                                     std::uint64_t range_start, std::mt19937 engine) {
  std::priority_queue<TestEvent> pending;
  std::uniform_int_distribution<std::uint64_t> start_offset(0, range_start);
  std::uint64_t last_time = 0;
  auto next = data.begin();
  const auto end = data.end();
  const auto admit = [&] {
    while (next != end) {
      const auto candidate = next++;
      if (!((*candidate).begin != (*candidate).end)) continue;
      const std::uint64_t offset = start_offset(engine);
      pending.push(TestEvent(candidate, last_time + offset));
      return true;
    }
    return false;
  };
  for (std::uint32_t i = 0; i < bound && admit(); ++i) {
  }
  std::vector<Emitted> out;
  while (!pending.empty()) {
    TestEvent event = pending.top();
    pending.pop();
    last_time = event.time;
    out.push_back(emitted(event));
    ++event;
    if (event) {
      pending.push(event);
    } else {
      admit();
    }
  }
  return out;
}

TEST(Scheduler, HandsOutEventsDueAtTheSameTimeInThePriorityQueuesOrder) {
  std::mt19937 maker(31);
  std::vector<std::vector<std::uint64_t>> own_times;
  for (int c = 0; c < 300; ++c) {
    // Own times from a handful of values, cascades starting at the same few times: ties everywhere.
    std::vector<std::uint64_t> times{std::uniform_int_distribution<std::uint64_t>(0, 2)(maker)};
    const int n = std::uniform_int_distribution<int>(0, 8)(maker);
    for (int j = 0; j < n; ++j) times.push_back(times.back() + std::uniform_int_distribution<std::uint64_t>(0, 2)(maker));
    if (c % 37 == 5) times.clear();  // an empty cascade now and then
    own_times.push_back(times);
  }
  const InMemoryDataSet data(own_times);
  struct Case {
    std::uint32_t bound;
    double start_range_minutes;  // 0: every cascade starts where the one it replaces ended
    std::uint32_t seed;
  };
  for (const Case c : {Case{1, 0.0, 1}, Case{5, 0.0, 1}, Case{16, 0.05, 2}, Case{64, 0.0, 3}, Case{300, 0.02, 4}}) {
    SCOPED_TRACE("bound " + std::to_string(c.bound) + ", start range " + std::to_string(c.start_range_minutes) +
                 " min, seed " + std::to_string(c.seed));
    auto params = fast_params(c.bound, c.start_range_minutes);
    EventBase::next_free_idf = 0;
    const auto expected = replay_through_a_priority_queue(data, c.bound, params->range_start(), std::mt19937(c.seed));
    EventBase::next_free_idf = 0;
    std::mt19937 engine(c.seed);
    auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine);
    const auto out = run_to_end(s);
    ASSERT_EQ(out.size(), expected.size());
    std::size_t ties = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], expected[i]) << "event " << i;
      if (i > 0 && out[i].time == out[i - 1].time) ++ties;
    }
    EXPECT_GT(ties, out.size() / 4) << "the data must tie often for the order of ties to be tested";
  }
}

TEST(Scheduler, SameSeedSameReplay) {
  const InMemoryDataSet data({{0, 3, 8}, {0, 2}, {0, 1, 1, 5}, {0}, {0, 9}});
  auto params = fast_params(2, 1.0);
  auto replay = [&](std::uint32_t seed) {
    std::mt19937 engine(seed);
    auto s = scheduler<VectorTweetIterator>(*params, data.begin(), data.end(), engine);
    auto out = run_to_end(s);
    for (auto& e : out) e.id = 0;  // identifiers depend on what ran before
    return out;
  };
  EXPECT_EQ(replay(5), replay(5));
  EXPECT_NE(replay(5), replay(6));
}

}  // namespace
}  // namespace virelle
