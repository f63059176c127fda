// The rules shared by the sections whose settings are checked before the
// collector starts ([processing], [report], [output]): an unknown key or a
// value out of its range stops the collector with a message naming the file,
// the section, the key and the value (the file's text passed through
// terminal_text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collectorParams.hpp"

namespace virelle {

// Throws std::runtime_error for the first unknown key of `settings`, naming
// `path` and `section` and, when one is close, the nearest of `known`.
void refuse_unknown_keys(const params::section::checked_settings& settings, const std::string& section,
                         const std::vector<std::string>& known, const std::string& path);

// Throws std::runtime_error `Configuration file "<path>": [<section>] <key>=<value>: expected <expected>.`
[[noreturn]] void refuse_value(const std::string& path, const std::string& section, const std::string& key,
                               const std::string& value, const std::string& expected);

// `value` as a whole number from `low` to `high`, all of its text; otherwise
// refuse_value(..., "a whole number from <low> to <high>").
std::int64_t whole_number(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& value, std::int64_t low, std::int64_t high);

}  // namespace virelle
