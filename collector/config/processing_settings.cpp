#include "config/processing_settings.hpp"

#include <unistd.h>

#include <array>
#include <climits>
#include <stdexcept>

#include "config/strict_section.hpp"

namespace virelle {

namespace {

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size()) != 0 || name[0] == '\0') return "localhost";
  name.back() = '\0';
  return name.data();
}

}  // namespace

processing_settings resolve_processing(const params::collector& config, const std::string& path) {
  const auto& section = config.processing;
  refuse_unknown_keys(section, "processing", params::processing_keys(), path);
  const auto refuse = [&path](const std::string& key, const std::string& value, const std::string& expected) {
    refuse_value(path, "processing", key, value, expected);
  };
  const auto number = [&path](const std::string& key, const std::string& value, std::int64_t low,
                              std::int64_t high) { return whole_number(path, "processing", key, value, low, high); };

  processing_settings settings;
  settings.state_topic = config.consumerConfig.group_id + "-state";
  settings.transactional_id = config.consumerConfig.group_id + "-" + host_name();
  for (const auto& [key, value] : section.settings) {
    if (key == "guarantee") {
      if (value == "at_least_once") settings.guarantee = delivery_guarantee::at_least_once;
      else if (value == "exactly_once") settings.guarantee = delivery_guarantee::exactly_once;
      else refuse(key, value, "at_least_once or exactly_once");
    } else if (key == "commit_interval_ms") {
      settings.commit_interval = std::chrono::milliseconds(number(key, value, 1, 3'600'000));
    } else if (key == "close_timeout_ms") {
      settings.close_timeout = std::chrono::milliseconds(number(key, value, 1, 3'600'000));
    } else if (key == "state_replication_factor") {
      settings.state_replication_factor = static_cast<int>(number(key, value, -1, 32767));
      if (settings.state_replication_factor == 0) refuse(key, value, "-1 (the broker's default) or at least 1");
    } else if (key == "state_topic") {
      settings.state_topic = value;
    } else if (key == "transactional_id") {
      settings.transactional_id = value;
    } else if (key == "flush_each_result") {
      if (value == "true") settings.flush_each_result = true;
      else if (value == "false") settings.flush_each_result = false;
      else refuse(key, value, "true or false");
    }
  }
  // Transactions already decide when results are delivered: there is no
  // result-by-result delivery to ask for.
  if (settings.flush_each_result && settings.guarantee == delivery_guarantee::exactly_once)
    refuse("flush_each_result", "true", "false with guarantee=exactly_once, whose results leave in transactions");
  return settings;
}

}  // namespace virelle
