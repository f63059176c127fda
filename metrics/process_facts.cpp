/*
 * Adds a program's build labels and its process's start time to an exposition. The start time is
 * the boot time plus the ticks from boot to the start, divided by the tick rate; it is worked out
 * on the first request and kept for later ones.
 */
#include "metrics/process_facts.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <librdkafka/rdkafka.h>

namespace virelle::metrics {

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Field 22 of /proc/self/stat: the start in clock ticks after the boot. The
// second field (the command name, in parentheses) may hold blanks and
// parentheses, so the fields are counted from the last ')'.
bool ticks_after_boot(unsigned long long& ticks) {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The text after the last ')' begins with field 3, so dropping fields 3 to 21 leaves field 22 as
  // the next one read.
  for (int number = 3; number < 22; ++number)
    if (!(fields >> field)) return false;
  return static_cast<bool>(fields >> ticks);
}

bool boot_time(unsigned long long& seconds) {
  std::ifstream stat("/proc/stat");
  std::string name;
  while (stat >> name) {
    if (name == "btime") return static_cast<bool>(stat >> seconds);
    // Skips the rest of the line, so only the first word of a line is compared with the name.
    stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return false;
}

double read_start_time() {
  unsigned long long ticks = 0, boot = 0;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  // One failed source is enough to fall back to the clock, as a sum with a missing part would be a
  // wrong time.
  if (ticks_per_second <= 0 || !ticks_after_boot(ticks) || !boot_time(boot)) return now_seconds();
  // Boot at 1700000000 and 12345 ticks at 100 a second give 1700000123.45; dividing as doubles
  // keeps the fraction.
  return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(ticks_per_second);
}

}  // namespace

double process_start_time_seconds() {
  // A local static is initialised once even when several threads call at the same time, so the
  // fallback time also stays the same from call to call.
  static const double start = read_start_time();
  return start;
}

void add_process_facts(exposition& out, const char* prefix) {
  const std::string build_info = std::string(prefix) + "_build_info";
  out.family(build_info, metric_type::gauge, "Always 1; the labels say how the program was built.");
  out.sample(build_info, {{"compiler", __VERSION__}, {"rdkafka", rd_kafka_version_str()}}, std::uint64_t{1});
  out.family("process_start_time_seconds", metric_type::gauge, "Start time of the process since the Unix epoch.");
  out.sample("process_start_time_seconds", {}, process_start_time_seconds());
}

}  // namespace virelle::metrics
