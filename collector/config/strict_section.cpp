/*
 * Holds the checks that the strict sections share, each ending in an exception whose message names
 * the file, section and key. whole_number reports through refuse_value, so a bad number reads like
 * any other bad value.
 */
#include "config/strict_section.hpp"

#include <charconv>
#include <stdexcept>

#include "text/nearest_key.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

void refuse_unknown_keys(const params::section::checked_settings& settings, const std::string& section,
                         const std::vector<std::string>& known, const std::string& path) {
  if (settings.unknown_keys.empty()) return;
  // Only the first unknown key in file order is reported; a second one shows up once the first is
  // corrected.
  const std::string& key = settings.unknown_keys.front();
  std::string message = "Configuration file " + quoted_terminal_text(path) + ": unknown key " +
                        quoted_terminal_text(key) + " in section [" + section + "]";
  if (const auto near = nearest_key(key, known)) message += " (did you mean \"" + *near + "\"?)";
  throw std::runtime_error(message + ".");
}

void refuse_value(const std::string& path, const std::string& section, const std::string& key,
                  const std::string& value, const std::string& expected) {
  throw std::runtime_error("Configuration file " + quoted_terminal_text(path) + ": [" + section + "] " +
                           terminal_text(key + "=" + value) + ": expected " + expected + ".");
}

std::int64_t whole_number(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& value, std::int64_t low, std::int64_t high) {
  std::int64_t number = 0;
  // from_chars skips no spaces and takes no plus sign, but does take a minus. With "10s" it stops
  // at the "s", so end falls short of the text and the value is refused; empty or overflowing text
  // sets error.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc{} || end != value.data() + value.size() || number < low || number > high)
    refuse_value(path, section, key, value,
                 "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return number;
}

}  // namespace virelle
