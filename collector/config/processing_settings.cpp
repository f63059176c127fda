/*
 * Builds the processing settings in three steps: unknown keys are refused, defaults derived from
 * the group id are filled in, then the settings are applied in file order, so the last of a
 * repeated key wins. Values are checked one by one, and the rule that joins two keys is tested
 * after the loop, so it holds whichever line comes first.
 */
#include "config/processing_settings.hpp"

#include <stdexcept>

#include "config/host_name.hpp"
#include "config/strict_section.hpp"

namespace virelle {

processing_settings resolve_processing(const params::collector& config, const std::string& path) {
  const auto& section = config.processing;
  refuse_unknown_keys(section, "processing", params::processing_keys(), path);
  // Ends in refuse_value, which throws, so no branch that calls it goes on with a half-applied
  // setting.
  const auto refuse = [&path](const std::string& key, const std::string& value, const std::string& expected) {
    refuse_value(path, "processing", key, value, expected);
  };
  const auto number = [&path](const std::string& key, const std::string& value, std::int64_t low,
                              std::int64_t high) { return whole_number(path, "processing", key, value, low, high); };

  processing_settings settings;
  // Both defaults need the group id, so they cannot be member initializers; set before the loop,
  // they give way to explicit settings. Group "g" on host "h" gives "g-state" and "g-h".
  settings.state_topic = config.consumerConfig.group_id + "-state";
  settings.transactional_id = identity_on_this_host(config.consumerConfig.group_id);
  for (const auto& [key, value] : section.settings) {
    if (key == "guarantee") {
      if (value == "at_least_once") settings.guarantee = delivery_guarantee::at_least_once;
      else if (value == "exactly_once") settings.guarantee = delivery_guarantee::exactly_once;
      else refuse(key, value, "at_least_once or exactly_once");
    } else if (key == "commit_interval_ms") {
      // The bounds run from one millisecond to one hour; zero is refused.
      settings.commit_interval = std::chrono::milliseconds(number(key, value, 1, 3'600'000));
    } else if (key == "close_timeout_ms") {
      settings.close_timeout = std::chrono::milliseconds(number(key, value, 1, 3'600'000));
    } else if (key == "state_replication_factor") {
      // The upper bound is the largest 16-bit signed value, so the narrowing to int loses nothing.
      settings.state_replication_factor = static_cast<int>(number(key, value, -1, 32767));
      // Zero lies inside the range -1 to 32767 that number accepts, so it needs a refusal of its
      // own.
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
