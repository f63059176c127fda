// Reader of the collector's configuration file.
#include "collectorParams.hpp"

#include <fstream>
#include <ios>
#include <istream>
#include <limits>
#include <stdexcept>

namespace virelle::params {

namespace {

void skip_rest_of_line(std::istream& is) {
  // A line that ends the file has nothing left to skip; ignoring at the end of
  // the input would raise the end-of-input failure.
  if (!is.eof()) is.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

}  // namespace

const std::vector<std::string>& processing_keys() {
  static const std::vector<std::string> keys = {"guarantee",        "commit_interval_ms", "state_topic",
                                                "transactional_id", "close_timeout_ms",
                                                "state_replication_factor"};
  return keys;
}

bool is_processing_key(const std::string& key) {
  for (const auto& known : processing_keys())
    if (key == known) return true;
  return false;
}

collector::collector(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) throw std::runtime_error("Cannot open \"" + path + "\" for reading parameters.");
  read(file);
}

void collector::read(std::istream& is) {
  // Only a failed extraction or a broken stream raises; reaching the end of the
  // file while reading a value does not, so that a last line without a line
  // end is applied like any other.
  is.exceptions(std::ios_base::failbit | std::ios_base::badbit);
  try {
    for (;;) {
      const auto [key, value] = parse_value(is);
      store(key, value);
    }
  } catch (const std::ios_base::failure&) {
    // End of the file, or a line that holds no complete setting.
  } catch (const std::invalid_argument&) {
    // A number setting whose value does not start with a number.
  } catch (const std::out_of_range&) {
    // A number setting that does not fit 64 bits.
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

  std::string key;
  is >> std::ws;
  std::getline(is, key, '=');
  if (is.eof()) throw std::ios_base::failure("setting without \"=\" at the end of the input");

  std::string value;
  is >> value;
  skip_rest_of_line(is);
  return {std::move(key), std::move(value)};
}

void collector::store(const std::string& key, const std::string& value) {
  // Numbers are read as std::stoul reads them: leading digits, anything after
  // them ignored, an exception when there is no number or it overflows.
  const std::string& section = current_section;
  if (section == "kafka") {
    if (key == "brokers") kafka.brokers = value;
  } else if (section == "topic") {
    if (key == "in") topic.in = value;
    else if (key == "out_series") topic.out_series = value;
    else if (key == "out_properties") topic.out_properties = value;
  } else if (section == "times") {
    if (key == "observation") times.observation.push_back(static_cast<double>(std::stoul(value)));
    else if (key == "terminated") times.terminated = std::stoul(value);
  } else if (section == "cascade") {
    if (key == "min_cascade_size") min_cascade_size = std::stoul(value);
  } else if (section == "consumerConfig") {
    if (key == "offset_reset") consumerConfig.offset_reset = value;
    else if (key == "group_id") consumerConfig.group_id = value;
    else if (key.find('.') != std::string::npos) consumerConfig.options.emplace_back(key, value);
  } else if (section == "producerConfig") {
    producerConfig.options.emplace_back(key, value);
  } else if (section == "processing") {
    if (is_processing_key(key)) processing.settings.emplace_back(key, value);
    else processing.unknown_keys.push_back(key);
  }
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
    throw std::runtime_error("Configuration file \"" + path + "\" does not set " + missing + ".");
}

}  // namespace virelle::params
