#include "kafka/client_log_lines.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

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

kafka::ProblemLines& client_problem_lines() {
  static kafka::ProblemLines lines(std::cerr, "collector: ");
  return lines;
}

namespace {

std::string configured_brokers(const rd_kafka_t* client) {
  if (client == nullptr) return {};
  char brokers[1024];
  std::size_t size = sizeof brokers;
  // rd_kafka_conf() reads the client's own configuration, which it keeps for its life.
  if (rd_kafka_conf_get(rd_kafka_conf(const_cast<rd_kafka_t*>(client)), "bootstrap.servers", brokers, &size) !=
      RD_KAFKA_CONF_OK)
    return {};
  return brokers;
}

// A client without an error callback logs its errors (facility "ERROR") as
// "[thrd:...]: <client name>: <error>": the error alone, as an error callback
// would have had it.
std::string_view error_text(const rd_kafka_t* client, const char* facility, std::string_view text) {
  if (client == nullptr || facility == nullptr || std::string_view(facility) != "ERROR") return text;
  if (text.starts_with("[thrd:")) {
    const auto end = text.find("]: ");
    if (end != std::string_view::npos) text.remove_prefix(end + 3);
  }
  const std::string name = std::string(rd_kafka_name(client)) + ": ";
  if (text.starts_with(name)) text.remove_prefix(name.size());
  return text;
}

}  // namespace

void write_client_log_line(const rd_kafka_t* client, int level, const char* facility, const char* text) noexcept {
  // The C code that calls this must not see an exception.
  try {
    if (level <= 4) {  // LOG_WARNING
      const std::string_view problem = error_text(client, facility, text != nullptr ? text : "");
      // "N/N brokers are down" adds nothing to the connection failures that cause it.
      if (problem.ends_with(" brokers are down")) return;
      client_problem_lines().report(kafka::client_problem(problem, configured_brokers(client)));
      return;
    }
    const std::string line = client_log_line(level, facility != nullptr ? facility : "",
                                             client != nullptr ? rd_kafka_name(client) : "rdkafka",
                                             text != nullptr ? text : "");
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
  }
}

}  // namespace virelle
