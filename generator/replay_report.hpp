#pragma once
// The generator's lines about a replay on standard error: the plan at its start, progress while it runs, and how
// it ended.

#include <cstdint>
#include <string>

namespace virelle {

// A duration for people: "0.25 s", "42 s", "3 min 05 s", "2 h 04 min", "3 d 07 h"; more than about 30 000 years
// is written "centuries".
std::string human_duration(double seconds);

// What is known of a replay before it starts.
struct ReplayOutline {
  std::uint64_t tweets = 0;
  std::uint64_t cascades = 0;
  std::uint32_t workers = 0;
  double acceleration = 1;
  double simulated_span = 0;  // estimated simulated seconds from the first event to the last
};

// One moment of a running replay.
struct ReplaySnapshot {
  std::uint64_t delivered = 0;
  std::uint64_t cascades_begun = 0;
  std::uint64_t simulated_time = 0;  // simulated seconds covered
  double wall_seconds = 0;           // since the replay started
};

// "replaying 46850 tweets of 3000 cascades with 4 workers at acceleration 500: about 2 d 03 h of simulated time,
//  about 6 min 10 s of wall time"
std::string start_line(const ReplayOutline& outline);

// "12345 of 46850 tweets (26%), 800 of 3000 cascades begun, simulated time 5 h 12 min, 1234 tweets/s, about 3 min
//  left"; the time left is the longer of the tweets left at the mean rate so far and the simulated time left on the
// estimated span.
std::string progress_line(const ReplayOutline& outline, const ReplaySnapshot& now);

// "replayed 46850 tweets of 3000 cascades in 12 s (3809 tweets/s), 178 d 19 h of simulated time"
std::string summary_line(const ReplayOutline& outline, const ReplaySnapshot& end);

// "stopped by signal (SIGINT) after 1200 of 46850 tweets" and, when some were dropped, "; 35 tweets produced
// before the stop were not delivered within 30 s".
std::string stop_line(int signal_number, const ReplayOutline& outline, std::uint64_t delivered, std::uint64_t dropped,
                      double delivery_limit_seconds);

// "stopped by signal (SIGINT) before the replay started"
std::string stop_before_replay_line(int signal_number);

}  // namespace virelle
