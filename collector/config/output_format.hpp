// The form of the published series and size messages, from the [output]
// section.
#pragma once

#include <string>

#include "collectorParams.hpp"

namespace virelle {

enum class result_format {
  text,  // the original texts: cid and message unquoted, the message byte for byte
  json,  // valid JSON (result_json.hpp), with "final" on series and "source" on both
};

// Interprets config.output: format=text|json (default text). Throws
// std::runtime_error naming the file `path`, the key and the value for an
// unknown key (with the nearest known key when one is close) or value.
result_format resolve_output_format(const params::collector& config, const std::string& path);

const char* format_name(result_format format) noexcept;

}  // namespace virelle
