#pragma once
// The generator's lines about a replay on standard error: the plan at its start, progress while it runs, and how
// it ended.

#include <cstdint>
#include <optional>
#include <string>

#include "generator/client_log.hpp"
#include "generator/human_duration.hpp"

namespace virelle {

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
  std::uint64_t produced = 0;        // tweets handed to the client, delivered or not
};

// "replaying 46850 tweets of 3000 cascades with 4 workers at acceleration 500: about 2 d 03 h of simulated time,
//  about 6 min 10 s of wall time"
std::string start_line(const ReplayOutline& outline);

// "12345 of 46850 tweets (26%), 800 of 3000 cascades begun, simulated time 5 h 12 min, 1234 tweets/s, about 3 min
//  left"; the time left is the longer of the tweets left at the mean rate so far and the simulated time left on the
// estimated span. While tweets were produced but none delivered, the replay has not reached anyone yet and the line
// says why instead: "0 of 46850 tweets delivered, <obstacle>; 20000 tweets produced, waiting in the client's queue"
// (see delivery_obstacle).
std::string progress_line(const ReplayOutline& outline, const ReplaySnapshot& now, const std::string& obstacle = {});

// What keeps the tweets from being delivered, from the client's last problem: "broker 127.0.0.1:9 unreachable:
// Connect to ipv4#127.0.0.1:9 failed: Connection refused" for a problem that names a broker, "brokers <list>: <what>"
// for one that names none, and "no acknowledgement yet from brokers <list>" while the client has reported none.
std::string delivery_obstacle(const std::optional<kafka::ClientProblem>& problem, const std::string& brokers);

// "replayed 46850 tweets of 3000 cascades in 12 s (3809 tweets/s), 178 d 19 h of simulated time"
std::string summary_line(const ReplayOutline& outline, const ReplaySnapshot& end);

// "stopped by signal (SIGINT) after 1200 of 46850 tweets" and, when some produced tweets were not delivered, "; 35
// tweets produced before the stop were not delivered within 30 s", or, when the wait for them was cut short by a
// failed delivery (`waited` false), "; 35 tweets produced were not delivered".
std::string stop_line(int signal_number, const ReplayOutline& outline, std::uint64_t delivered,
                      std::uint64_t not_delivered, double delivery_limit_seconds, bool waited = true);

// The line before the error that ended a replay: "stopped by an error after 1200 of 46850 tweets" and, when some
// produced tweets were not delivered, "; 35 tweets produced were not delivered".
std::string error_stop_line(const ReplayOutline& outline, std::uint64_t delivered, std::uint64_t not_delivered);

// "stopped by signal (SIGINT) before the replay started"
std::string stop_before_replay_line(int signal_number);

}  // namespace virelle
