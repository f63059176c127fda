// Fuzz target: the collector's configuration reader, over a file holding the input.
//
// Invariants:
//  - a file that can be opened is always read: the reader stops quietly at the end or at the first
//    value it cannot convert, and never throws or hangs;
//  - every observation window is a whole number of at least 0 (a converted unsigned value);
//  - the completeness check passes exactly when the six required settings are present, and
//    otherwise throws std::runtime_error naming the file and every missing setting;
//  - each warning is one line that starts with the quoted path and a line number of the file, a
//    setting gives at most one, and a reading stopped at a bad number says so;
//  - every warning and the refusal are safe for a terminal (the file's text shown escaped).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collectorParams.hpp"
#include "fuzz_support.hpp"
#include "terminal_safe.hpp"

namespace {

using virelle::fuzz::check;
using virelle::fuzz::contains;

virelle::fuzz::MemoryFile& config_file() {
  static virelle::fuzz::MemoryFile file;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = config_file().write(virelle::fuzz::as_text(data, size));

  std::optional<virelle::params::collector> read;
  try {
    read.emplace(path);
  } catch (const std::exception& error) {
    virelle::fuzz::fail("an openable configuration file is read without an exception", error.what());
  }
  const auto& config = *read;

  const std::string_view text = virelle::fuzz::as_text(data, size);
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  check(config.warnings.size() <= lines, "at most one warning per line", std::to_string(config.warnings.size()));
  const std::string head = "\"" + path + "\" line ";
  for (const auto& warning : config.warnings) {
    check(warning.starts_with(head), "a warning starts with the path and the line", warning);
    check(!contains(warning, "\n"), "a warning is one line", warning);
    check(virelle::fuzz::terminal_safe(warning), "a warning is safe for a terminal", warning);
    std::size_t line = 0;
    const auto digits = warning.data() + head.size();
    const auto [end, error] = std::from_chars(digits, warning.data() + warning.size(), line);
    check(error == std::errc{} && line >= 1 && line <= lines && std::string_view(end, static_cast<std::size_t>(warning.data() + warning.size() - end)).starts_with(": "),
          "a warning names a line of the file", warning);
  }

  for (const double window : config.times.observation)
    check(window >= 0.0 && std::floor(window) == window, "an observation window is a whole number >= 0");

  const std::vector<std::pair<bool, const char*>> required = {
      {!config.kafka.brokers.empty(), "[kafka] brokers"},
      {!config.topic.in.empty(), "[topic] in"},
      {!config.topic.out_series.empty(), "[topic] out_series"},
      {!config.topic.out_properties.empty(), "[topic] out_properties"},
      {config.times.terminated.has_value(), "[times] terminated"},
      {config.min_cascade_size.has_value(), "[cascade] min_cascade_size"},
  };
  bool complete = true;
  for (const auto& [present, name] : required) complete = complete && present;
  try {
    virelle::params::require_complete(config, path);
    check(complete, "an incomplete configuration is refused");
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    check(!complete, "a complete configuration is accepted", message);
    check(virelle::fuzz::terminal_safe(message), "the refusal is safe for a terminal", message);
    check(message.starts_with("Configuration file \"" + path + "\" does not set "),
          "the refusal names the file", message);
    for (const auto& [present, name] : required)
      check(present != contains(message, name), "the refusal names exactly the missing settings", message);
  }
  return 0;
}
