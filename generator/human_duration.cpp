/*
 * Picks the units by the size of the duration. The minute, hour and day limits sit half a smaller
 * unit early, where rounding would otherwise give "60 s" or "24 h 00 min".
 */
#include "generator/human_duration.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "generator/number_text.hpp"

namespace virelle {
namespace {

// Two units, the larger one whole and the smaller one whole and padded: "3 min 05 s".
std::string two_units(double seconds, double big, const char* big_name, double small, const char* small_name) {
  // Rounded once, before the split, so that the remainder stays below per_big: 185 s gives 185 and
  // 60, hence "3 min 05 s".
  const auto whole_small = static_cast<std::uint64_t>(std::llround(seconds / small));
  const auto per_big = static_cast<std::uint64_t>(std::llround(big / small));
  char text[64];
  std::snprintf(text, sizeof text, "%llu %s %02llu %s", static_cast<unsigned long long>(whole_small / per_big),
                big_name, static_cast<unsigned long long>(whole_small % per_big), small_name);
  return text;
}

}  // namespace

std::string human_duration(double seconds) {
  // Negated so that NaN, which fails every comparison, becomes 0 too.
  if (!(seconds >= 0)) seconds = 0;
  constexpr double minute = 60, hour = 3600, day = 86400;
  if (seconds < 10) return printf_text("%.2g s", seconds);
  if (seconds < minute - 0.5) return printf_text("%.0f s", seconds);
  if (seconds < hour - 0.5) return two_units(seconds, minute, "min", 1, "s");
  if (seconds < day - 30) return two_units(seconds, hour, "h", minute, "min");
  if (seconds < 1e12) return two_units(seconds, day, "d", hour, "h");
  return "centuries";
}

}  // namespace virelle
