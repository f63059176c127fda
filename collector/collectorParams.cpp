// Reader of the collector's configuration file.
#include "collectorParams.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ios>
#include <istream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "text/nearest_key.hpp"
#include "text/terminal_text.hpp"

namespace virelle::params {

namespace {

void skip_rest_of_line(std::istream& is) {
  // A line that ends the file has nothing left to skip; ignoring at the end of
  // the input would raise the end-of-input failure.
  if (!is.eof()) is.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// Where the stream reads next, asked of its buffer: the stream's own tellg()
// fails, and so throws, once the end of the input has been seen.
std::streamoff position(std::istream& is) {
  return static_cast<std::streamoff>(is.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in));
}

// Line numbers (from 1) and texts of the positions of a text.
class line_index {
 public:
  explicit line_index(const std::string& text_) : text(text_) {
    starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') starts.push_back(i + 1);
  }

  std::size_t line_of(std::streamoff offset) const {
    const auto at = static_cast<std::size_t>(std::max<std::streamoff>(offset, 0));
    return static_cast<std::size_t>(std::distance(starts.begin(), std::upper_bound(starts.begin(), starts.end(), at)));
  }

  // Lines holding something, a last line without a line end included.
  std::size_t count() const { return !text.empty() && text.back() != '\n' ? starts.size() : starts.size() - 1; }

 private:
  const std::string& text;
  std::vector<std::size_t> starts;  // offset of the first character of each line
};

// Everything a warning quotes from the file is escaped, so that a warning
// stays on one line and carries no terminal command.
std::string quoted(const std::string& text) { return quoted_terminal_text(text); }

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const std::vector<std::string>& section_names() {
  static const std::vector<std::string> names = {"kafka",          "topic",          "times",      "cascade",
                                                 "consumerConfig", "producerConfig", "processing", "report",
                                                 "output"};
  return names;
}

// The keys the collector reads in `section` (the client options of
// [consumerConfig] and [producerConfig] aside).
const std::vector<std::string>& keys_of(const std::string& section) {
  static const std::vector<std::string> none;
  static const std::vector<std::pair<std::string, std::vector<std::string>>> keys = {
      {"kafka", {"brokers"}},
      {"topic", {"in", "out_series", "out_properties"}},
      {"times", {"observation", "terminated"}},
      {"cascade", {"min_cascade_size"}},
      {"consumerConfig", {"offset_reset", "group_id"}},
  };
  for (const auto& [name, known] : keys)
    if (name == section) return known;
  return none;
}

void keep_checked(section::checked_settings& section, const std::vector<std::string>& known, const std::string& key,
                  const std::string& value) {
  if (std::find(known.begin(), known.end(), key) != known.end()) section.settings.emplace_back(key, value);
  else section.unknown_keys.push_back(key);
}

}  // namespace

const std::vector<std::string>& processing_keys() {
  static const std::vector<std::string> keys = {"guarantee",        "commit_interval_ms", "state_topic",
                                                "transactional_id", "close_timeout_ms",
                                                "state_replication_factor", "flush_each_result"};
  return keys;
}

const std::vector<std::string>& report_keys() {
  static const std::vector<std::string> keys = {"interval", "metrics_address"};
  return keys;
}

const std::vector<std::string>& output_keys() {
  static const std::vector<std::string> keys = {"format"};
  return keys;
}

collector::collector(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) throw std::runtime_error("Cannot open " + quoted(path) + " for reading parameters.");
  // Read whole, so that a warning can name the line it is about. A file that
  // cannot be read (a folder) reads as empty: the copy stops at the error.
  std::ostringstream contents;
  contents << file.rdbuf();
  read(contents.str(), path);
}

void collector::read(const std::string& text, const std::string& path) {
  std::istringstream is(text);
  const line_index lines(text);
  // Only a failed extraction or a broken stream raises; reaching the end of the
  // file while reading a value does not, so that a last line without a line
  // end is applied like any other.
  is.exceptions(std::ios_base::failbit | std::ios_base::badbit);
  std::string key, value, where;
  std::size_t line = 0;
  const auto stopped = [&](const std::string& why) {
    const std::size_t after = lines.count() - std::min(lines.count(), line);
    warnings.push_back(where + ": " + quoted(key + "=" + value) + ": " + why +
                       "; reading stopped there, ignoring that line" +
                       (after == 0 ? std::string() : " and the " + std::to_string(after) + " after it"));
  };
  try {
    for (;;) {
      setting_start.reset();
      std::tie(key, value) = parse_value(is);
      line = lines.line_of(*setting_start);
      where = quoted(path) + " line " + std::to_string(line);
      if (!store(key, value, where)) warn_unknown(key, where);
    }
  } catch (const std::ios_base::failure&) {
    // The end of the file, or a last line that holds no complete setting.
    if (setting_start) {
      line = lines.line_of(*setting_start);
      std::string rest = text.substr(static_cast<std::size_t>(*setting_start));
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
      warnings.push_back(quoted(path) + " line " + std::to_string(line) + ": " + quoted(rest) +
                         " is not a complete key=value setting before the end of the file; ignored");
    }
  } catch (const std::invalid_argument&) {
    stopped(quoted(value) + " is not a whole number");
  } catch (const std::out_of_range&) {
    stopped(quoted(value) + " does not fit 64 bits");
  }
}

std::pair<std::string, std::string> collector::parse_value(std::istream& is) {
  char c;
  is >> std::ws;
  is.get(c);
  while (c == '#' || c == '[') {
    if (c == '[') std::getline(is, current_section, ']');
    skip_rest_of_line(is);
    is >> std::ws;
    is.get(c);
  }
  is.unget();
  setting_start = position(is);

  std::string key;
  is >> std::ws;
  std::getline(is, key, '=');
  if (is.eof()) throw std::ios_base::failure("setting without \"=\" at the end of the input");

  std::string value;
  is >> value;
  skip_rest_of_line(is);
  return {std::move(key), std::move(value)};
}

bool collector::store(const std::string& key, const std::string& value, const std::string& where) {
  // Numbers are read as std::stoul reads them: leading digits, anything after
  // them ignored, an exception when there is no number or it overflows.
  const auto number = [&]() -> std::uint64_t {
    std::size_t used = 0;
    const std::uint64_t read = std::stoul(value, &used);
    if (!all_digits(value))
      warnings.push_back(where + ": " + terminal_text(key + "=" + value) + " read as " + std::to_string(read) +
                         (used < value.size() ? " (" + quoted(value.substr(used)) + " ignored)" : ""));
    return read;
  };
  const std::string& section = current_section;
  if (section == "kafka") {
    if (key == "brokers") kafka.brokers = value;
    else return false;
  } else if (section == "topic") {
    if (key == "in") topic.in = value;
    else if (key == "out_series") topic.out_series = value;
    else if (key == "out_properties") topic.out_properties = value;
    else return false;
  } else if (section == "times") {
    if (key == "observation") times.observation.push_back(static_cast<double>(number()));
    else if (key == "terminated") times.terminated = number();
    else return false;
  } else if (section == "cascade") {
    if (key == "min_cascade_size") min_cascade_size = number();
    else return false;
  } else if (section == "consumerConfig") {
    if (key == "offset_reset") consumerConfig.offset_reset = value;
    else if (key == "group_id") consumerConfig.group_id = value;
    else if (key.find('.') != std::string::npos) consumerConfig.options.emplace_back(key, value);
    else return false;
  } else if (section == "producerConfig") {
    producerConfig.options.emplace_back(key, value);
  } else if (section == "processing") {
    keep_checked(processing, processing_keys(), key, value);
  } else if (section == "report") {
    keep_checked(report, report_keys(), key, value);
  } else if (section == "output") {
    keep_checked(output, output_keys(), key, value);
  } else {
    return false;
  }
  return true;
}

void collector::warn_unknown(const std::string& key, const std::string& where) {
  const std::string& section = current_section;
  std::string warning = where + ": ";
  if (section.empty()) {
    warning += "key " + quoted(key) + " skipped: it comes before any [section] line";
  } else if (std::find(section_names().begin(), section_names().end(), section) == section_names().end()) {
    warning += "key " + quoted(key) + " skipped: the collector reads no section [" + terminal_text(section) + "]";
    if (const auto near = nearest_key(section, section_names())) warning += " (did you mean [" + *near + "]?)";
  } else {
    warning += "unknown key " + quoted(key) + " in [" + section + "] skipped";
    if (const auto near = nearest_key(key, keys_of(section))) warning += " (did you mean \"" + *near + "\"?)";
    else if (section == "consumerConfig") warning += " (client options have a dot in their name)";
  }
  if (key.find('\n') != std::string::npos) warning += "; a line without \"=\" runs on into the next one";
  warnings.push_back(std::move(warning));
}

void require_complete(const collector& config, const std::string& path) {
  std::string missing;
  const auto require = [&missing](bool present, const char* setting) {
    if (present) return;
    if (!missing.empty()) missing += ", ";
    missing += setting;
  };
  require(!config.kafka.brokers.empty(), "[kafka] brokers");
  require(!config.topic.in.empty(), "[topic] in");
  require(!config.topic.out_series.empty(), "[topic] out_series");
  require(!config.topic.out_properties.empty(), "[topic] out_properties");
  require(config.times.terminated.has_value(), "[times] terminated");
  require(config.min_cascade_size.has_value(), "[cascade] min_cascade_size");
  if (!missing.empty())
    throw std::runtime_error("Configuration file " + quoted_terminal_text(path) + " does not set " + missing + ".");
}

}  // namespace virelle::params
