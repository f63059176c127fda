/*
 * Turns the [processing] section of the configuration into typed settings. Unknown keys are
 * refused first, then the names derived from the consumer group and the host are filled in, and
 * last each configured value is checked and put over its default. The first value that does not
 * fit ends the work with an exception, so a caller gets complete settings or none.
 */
#include "processing_settings.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <stdexcept>

#include "nearest_key.hpp"

namespace virelle {

namespace {

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size()) != 0 || name[0] == '\0') return "localhost";
  // A name cut to the size of the array may come without its terminating zero, which the
  // conversion to a string needs.
  name.back() = '\0';
  return name.data();
}

[[noreturn]] void refuse(const std::string& path, const std::string& key, const std::string& value,
                         const std::string& expected) {
  throw std::runtime_error("Configuration file \"" + path + "\": [processing] " + key + "=" + value + ": expected " +
                           expected + ".");
}

std::int64_t whole_number(const std::string& path, const std::string& key, const std::string& value,
                          std::int64_t low, std::int64_t high) {
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Parsing stops at the first character that is not part of the number, so the end is compared
  // too: "100ms" parses as 100 but stops before "ms" and is refused. Empty text and numbers beyond
  // 64 bits come back as errors.
  if (error != std::errc{} || end != value.data() + value.size() || number < low || number > high)
    refuse(path, key, value, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return number;
}

}  // namespace

processing_settings resolve_processing(const params::collector& config, const std::string& path) {
  const auto& section = config.processing;
  if (!section.unknown_keys.empty()) {
    const std::string& key = section.unknown_keys.front();
    std::string message = "Configuration file \"" + path + "\": unknown key \"" + key + "\" in section [processing]";
    if (const auto near = nearest_key(key, params::processing_keys())) message += " (did you mean \"" + *near + "\"?)";
    throw std::runtime_error(message + ".");
  }

  processing_settings settings;
  settings.state_topic = config.consumerConfig.group_id + "-state";
  settings.transactional_id = config.consumerConfig.group_id + "-" + host_name();
  for (const auto& [key, value] : section.settings) {
    if (key == "guarantee") {
      if (value == "at_least_once") settings.guarantee = delivery_guarantee::at_least_once;
      else if (value == "exactly_once") settings.guarantee = delivery_guarantee::exactly_once;
      else refuse(path, key, value, "at_least_once or exactly_once");
    } else if (key == "commit_interval_ms") {
      settings.commit_interval = std::chrono::milliseconds(whole_number(path, key, value, 1, 3'600'000));
    } else if (key == "close_timeout_ms") {
      settings.close_timeout = std::chrono::milliseconds(whole_number(path, key, value, 1, 3'600'000));
    } else if (key == "state_replication_factor") {
      settings.state_replication_factor = static_cast<int>(whole_number(path, key, value, -1, 32767));
      // The range from -1 to 32767 lets 0 through, so it is refused separately.
      if (settings.state_replication_factor == 0) refuse(path, key, value, "-1 (the broker's default) or at least 1");
    } else if (key == "state_topic") {
      settings.state_topic = value;
    } else if (key == "transactional_id") {
      settings.transactional_id = value;
    }
  }
  return settings;
}

}  // namespace virelle
