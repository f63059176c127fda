#include "generator/replay_report.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "generator/number_text.hpp"

namespace virelle {
namespace {

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Two units, the larger one whole and the smaller one whole and padded: "3 min 05 s".
std::string two_units(double seconds, double big, const char* big_name, double small, const char* small_name) {
  const auto whole_small = static_cast<std::uint64_t>(std::llround(seconds / small));
  const auto per_big = static_cast<std::uint64_t>(std::llround(big / small));
  char text[64];
  std::snprintf(text, sizeof text, "%llu %s %02llu %s", static_cast<unsigned long long>(whole_small / per_big),
                big_name, static_cast<unsigned long long>(whole_small % per_big), small_name);
  return text;
}

std::string rate(std::uint64_t count, double seconds) {
  if (!(seconds > 0)) return "0 tweets/s";
  return format("%.0f", static_cast<double>(count) / seconds) + " tweets/s";
}

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

}  // namespace

std::string human_duration(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  constexpr double minute = 60, hour = 3600, day = 86400;
  if (seconds < 10) return format("%.2g s", seconds);
  if (seconds < minute - 0.5) return format("%.0f s", seconds);
  if (seconds < hour - 0.5) return two_units(seconds, minute, "min", 1, "s");
  if (seconds < day - 30) return two_units(seconds, hour, "h", minute, "min");
  if (seconds < 1e12) return two_units(seconds, day, "d", hour, "h");
  return "centuries";
}

std::string start_line(const ReplayOutline& outline) {
  return "replaying " + std::to_string(outline.tweets) + " tweets of " + std::to_string(outline.cascades) +
         " cascades with " + std::to_string(outline.workers) + (outline.workers == 1 ? " worker" : " workers") +
         " at acceleration " + double_text(outline.acceleration) + ": about " +
         human_duration(outline.simulated_span) + " of simulated time, about " +
         human_duration(outline.simulated_span / outline.acceleration) + " of wall time";
}

std::string progress_line(const ReplayOutline& outline, const ReplaySnapshot& now) {
  const double share = outline.tweets == 0 ? 100 : 100.0 * static_cast<double>(now.delivered) /
                                                       static_cast<double>(outline.tweets);
  std::string line = std::to_string(now.delivered) + " of " + std::to_string(outline.tweets) + " tweets (" +
                     format("%.0f", std::floor(share)) + "%), " + std::to_string(now.cascades_begun) + " of " +
                     std::to_string(outline.cascades) + " cascades begun, simulated time " +
                     human_duration(static_cast<double>(now.simulated_time)) + ", " +
                     rate(now.delivered, now.wall_seconds);
  if (now.delivered > 0 && now.delivered < outline.tweets && now.wall_seconds > 0) {
    // The tweets left at the mean rate so far, or the simulated time left on the estimated schedule, whichever
    // is longer: a paced replay sends most of a cascade's tweets early in it, so its rate falls as it goes.
    const double at_this_rate = static_cast<double>(outline.tweets - now.delivered) * now.wall_seconds /
                                static_cast<double>(now.delivered);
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

std::string stop_line(int signal_number, const ReplayOutline& outline, std::uint64_t delivered, std::uint64_t dropped,
                      double delivery_limit_seconds) {
  std::string line = std::string("stopped by signal (") + signal_name(signal_number) + ") after " +
                     std::to_string(delivered) + " of " + std::to_string(outline.tweets) + " tweets";
  if (dropped > 0) {
    line += "; " + std::to_string(dropped) + " tweets produced before the stop were not delivered within " +
            human_duration(delivery_limit_seconds);
  }
  return line;
}

std::string stop_before_replay_line(int signal_number) {
  return std::string("stopped by signal (") + signal_name(signal_number) + ") before the replay started";
}

}  // namespace virelle
