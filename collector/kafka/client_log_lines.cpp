#include "kafka/client_log_lines.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "text/terminal_text.hpp"

namespace virelle {

std::string client_log_line(int level, std::string_view facility, std::string_view client_name,
                            std::string_view text) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds);
  char time[32];
  std::snprintf(time, sizeof time, "%lld.%03lld", static_cast<long long>(seconds.count()),
                static_cast<long long>(milliseconds.count()));
  return "%" + std::to_string(level) + "|" + time + "|" + terminal_text(facility) + "|" +
         terminal_text(client_name) + "| " + terminal_text(text) + "\n";
}

void write_client_log_line(const rd_kafka_t* client, int level, const char* facility, const char* text) noexcept {
  // The C code that calls this must not see an exception.
  try {
    const std::string line = client_log_line(level, facility != nullptr ? facility : "",
                                             client != nullptr ? rd_kafka_name(client) : "rdkafka",
                                             text != nullptr ? text : "");
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
  }
}

}  // namespace virelle
