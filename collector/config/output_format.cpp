/*
 * Reduces the [output] settings to one format: unknown keys are refused first, then text stands
 * until a format line replaces it. Each value is checked as it is met, so a bad one throws even if
 * a later line is valid.
 */
#include "config/output_format.hpp"

#include "config/strict_section.hpp"

namespace virelle {

result_format resolve_output_format(const params::collector& config, const std::string& path) {
  refuse_unknown_keys(config.output, "output", params::output_keys(), path);
  result_format format = result_format::text;
  for (const auto& [key, value] : config.output.settings) {
    if (key != "format") continue;
    if (value == "text") format = result_format::text;
    else if (value == "json") format = result_format::json;
    else refuse_value(path, "output", key, value, "text or json");
  }
  return format;
}

const char* format_name(result_format format) noexcept {
  return format == result_format::json ? "json" : "text";
}

}  // namespace virelle
