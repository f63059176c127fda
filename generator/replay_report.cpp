/*
 * Counts and times become one-line texts here; nothing is printed, no line end is added and no
 * state is kept between calls. ReplayOutline supplies the totals fixed before the start,
 * ReplaySnapshot the figures that change. progress_line also takes an obstacle text, such as
 * delivery_obstacle builds, and uses it just while tweets were produced but none delivered.
 */
#include "generator/replay_report.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "generator/number_text.hpp"

namespace virelle {
namespace {

std::string rate(std::uint64_t count, double seconds) {
  // Written as a negation so that a NaN duration ends here too, along with zero and negative ones,
  // before the division. Otherwise 46850 tweets in 12.3 s give "3809 tweets/s".
  if (!(seconds > 0)) return "0 tweets/s";
  return printf_text("%.0f", static_cast<double>(count) / seconds) + " tweets/s";
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    // Any other number still yields text, so callers can append the result without a null check.
    default: return "a signal";
  }
}

}  // namespace

// Wall time is the estimated span divided by the acceleration, which must not be zero: 180000
// simulated seconds at 500 take 360 s.
std::string start_line(const ReplayOutline& outline) {
  return "replaying " + std::to_string(outline.tweets) + " tweets of " + std::to_string(outline.cascades) +
         " cascades with " + std::to_string(outline.workers) + (outline.workers == 1 ? " worker" : " workers") +
         " at acceleration " + double_text(outline.acceleration) + ": about " +
         human_duration(outline.simulated_span) + " of simulated time, about " +
         human_duration(outline.simulated_span / outline.acceleration) + " of wall time";
}

std::string progress_line(const ReplayOutline& outline, const ReplaySnapshot& now, const std::string& obstacle) {
  if (now.delivered == 0 && now.produced > 0) {
    // Cascades begun and simulated time would describe a replay that has reached no one.
    return "0 of " + std::to_string(outline.tweets) + " tweets delivered, " + obstacle + "; " +
           std::to_string(now.produced) + " tweets produced, waiting in the client's queue";
  }
  // A replay without tweets counts as complete, which also avoids dividing zero by zero.
  const double share = outline.tweets == 0 ? 100 : 100.0 * static_cast<double>(now.delivered) /
                                                       static_cast<double>(outline.tweets);
  // The share is rounded down because "%.0f" alone would turn 46849 of 46850 into 100% with a
  // tweet still missing.
  std::string line = std::to_string(now.delivered) + " of " + std::to_string(outline.tweets) + " tweets (" +
                     printf_text("%.0f", std::floor(share)) + "%), " + std::to_string(now.cascades_begun) + " of " +
                     std::to_string(outline.cascades) + " cascades begun, simulated time " +
                     human_duration(static_cast<double>(now.simulated_time)) + ", " +
                     rate(now.delivered, now.wall_seconds);
  // No estimate is given before the first delivery, which would divide by zero, nor once the total
  // is reached, where the unsigned subtraction could wrap.
  if (now.delivered > 0 && now.delivered < outline.tweets && now.wall_seconds > 0) {
    // The tweets left at the mean rate so far, or the simulated time left on the estimated schedule, whichever
    // is longer: a paced replay sends most of a cascade's tweets early in it, so its rate falls as it goes.
    const double at_this_rate = static_cast<double>(outline.tweets - now.delivered) * now.wall_seconds /
                                static_cast<double>(now.delivered);
    // With 10000 of 40000 tweets delivered in 60 s, the rate alone gives 180 s; 150000 simulated
    // seconds left at 500 give 300 s, so 300 s is shown. This value turns negative once the replay
    // outlasts its estimated span, and the maximum then falls back to the rate.
    const double on_schedule =
        (outline.simulated_span - static_cast<double>(now.simulated_time)) / outline.acceleration;
    line += ", about " + human_duration(std::max(at_this_rate, on_schedule)) + " left";
  }
  return line;
}

std::string summary_line(const ReplayOutline& outline, const ReplaySnapshot& end) {
  return "replayed " + std::to_string(end.delivered) + " tweets of " + std::to_string(outline.cascades) +
         " cascades in " + human_duration(end.wall_seconds) + " (" + rate(end.delivered, end.wall_seconds) + "), " +
         human_duration(static_cast<double>(end.simulated_time)) + " of simulated time";
}

std::string delivery_obstacle(const std::optional<kafka::ClientProblem>& problem, const std::string& brokers) {
  // Tested first because the lines below dereference the optional.
  if (!problem) return "no acknowledgement yet from brokers " + brokers;
  if (!problem->names_broker) return "brokers " + problem->broker + ": " + problem->what;
  return "broker " + problem->broker + " unreachable: " + problem->what;
}

std::string stop_line(int signal_number, const ReplayOutline& outline, std::uint64_t delivered,
                      std::uint64_t not_delivered, double delivery_limit_seconds, bool waited) {
  std::string line = std::string("stopped by signal (") + signal_name(signal_number) + ") after " +
                     std::to_string(delivered) + " of " + std::to_string(outline.tweets) + " tweets";
  // The limit is mentioned only if the wait ran its course; a wait cut short did not last that
  // long, so naming the limit would mislead.
  if (not_delivered > 0) {
    line += "; " + std::to_string(not_delivered) +
            (waited ? " tweets produced before the stop were not delivered within " + human_duration(delivery_limit_seconds)
                    : std::string(" tweets produced were not delivered"));
  }
  return line;
}

std::string error_stop_line(const ReplayOutline& outline, std::uint64_t delivered, std::uint64_t not_delivered) {
  std::string line = "stopped by an error after " + std::to_string(delivered) + " of " +
                     std::to_string(outline.tweets) + " tweets";
  // With everything produced also delivered, the line ends after the totals.
  if (not_delivered > 0) line += "; " + std::to_string(not_delivered) + " tweets produced were not delivered";
  return line;
}

std::string stop_before_replay_line(int signal_number) {
  return std::string("stopped by signal (") + signal_name(signal_number) + ") before the replay started";
}

}  // namespace virelle
