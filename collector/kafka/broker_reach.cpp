/*
 * Parses one statistics document and scans its brokers until one is up. A text that is no JSON
 * object gives nothing, so consumer_events keeps its last reading, while a readable one without
 * such a broker gives false and replaces it.
 */
#include "kafka/broker_reach.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace virelle {

namespace {

bool text_field_is(const nlohmann::json& object, const char* name, std::string_view value) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

}  // namespace

std::optional<bool> read_broker_up(std::string_view statistics) {
  // The false turns exceptions off: malformed text comes back as a discarded value.
  const nlohmann::json document = nlohmann::json::parse(statistics, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto brokers = document.find("brokers");
  if (brokers == document.end() || !brokers->is_object()) return false;
  for (const auto& [name, broker] : brokers->items()) {
    if (!broker.is_object() || text_field_is(broker, "source", "internal") ||
        text_field_is(broker, "source", "logical"))
      continue;
    if (text_field_is(broker, "state", "UP")) return true;
  }
  return false;
}

}  // namespace virelle
