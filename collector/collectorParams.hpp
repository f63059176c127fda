// The collector's configuration record and its reader.
#pragma once

#include <cstdint>
#include <ios>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace virelle::params {

namespace section {

struct Kafka {
  std::string brokers;  // broker list of the consumer and of both producers
};

struct Topic {
  std::string in;              // topic consumed
  std::string out_series;      // topic of the series texts
  std::string out_properties;  // topic of the size texts
};

struct Times {
  std::vector<double> observation;         // observation windows, in file order, repeats kept
  std::optional<std::uint64_t> terminated;  // termination delay; empty when the file does not set it
};

// Client options (name, value) handed verbatim to the Kafka client, in file order.
using client_options = std::vector<std::pair<std::string, std::string>>;

struct consumerConfig {
  std::string offset_reset;  // client option auto.offset.reset
  std::string group_id;      // client option group.id
  client_options options;    // every key holding a dot, e.g. session.timeout.ms
};

struct producerConfig {
  client_options options;  // every key, for the output producers
};

// The settings of a section that is checked before the collector starts
// ([processing], [report], [output]), as written: processing_settings.hpp,
// report_settings.hpp and output_format.hpp check and interpret them, so that
// reading the file stays lenient.
struct checked_settings {
  std::vector<std::pair<std::string, std::string>> settings;  // known keys, in file order
  std::vector<std::string> unknown_keys;                      // keys that are not ours, in file order
};

using Processing = checked_settings;

}  // namespace section

// Settings read from a file of [section] headers, key=value lines and "#"
// comment lines:
//
//   [kafka]           brokers=host:port
//   [topic]           in=NAME  out_series=NAME  out_properties=NAME
//   [times]           observation=SECONDS (once per window)  terminated=SECONDS
//   [cascade]         min_cascade_size=COUNT
//   [consumerConfig]  offset_reset=earliest|latest  group_id=NAME
//                     any.client.option=VALUE (keys holding a dot go to the consumer)
//   [producerConfig]  any.client.option=VALUE (every key goes to the output producers)
//   [processing]      guarantee=at_least_once|exactly_once  commit_interval_ms=MS
//                     state_topic=NAME  transactional_id=NAME  close_timeout_ms=MS
//                     state_replication_factor=N
//   [report]          interval=SECONDS  metrics_address=[HOST:]PORT
//   [output]          format=text|json
//
// Reading is lenient: unknown sections and keys are skipped, a number is read
// from the leading digits of its value, and reading stops at the end of the
// file or at the first number that cannot be converted, keeping what was read
// before it. Nothing of that is silent: each skipped key, each number whose
// value holds more than digits, the place where reading stopped early and a
// last setting left incomplete give one line in `warnings`. The unknown keys
// of the checked sections are kept for their refusal instead.
struct collector {
  std::string current_section;  // after reading: the last section header of the file
  section::Kafka kafka;
  section::Topic topic;
  section::Times times;
  std::optional<std::uint64_t> min_cascade_size;  // empty when the file does not set it
  section::consumerConfig consumerConfig;
  section::producerConfig producerConfig;
  section::Processing processing;
  section::checked_settings report;
  section::checked_settings output;
  // What the reader skipped or read otherwise than written, in file order,
  // each starting with the quoted path and the line, e.g.
  //   "c.ini" line 7: unknown key "obsevation" in [times] skipped (did you mean "observation"?)
  std::vector<std::string> warnings;

  // Reads the file. Throws std::runtime_error
  // `Cannot open "<path>" for reading parameters.` when it cannot be opened.
  explicit collector(const std::string& path);

  // Reads the next key=value setting, consuming the comment and section lines
  // before it and recording each section header in current_section. Throws
  // std::ios_base::failure at the end of the input or when the line holds no
  // complete setting.
  std::pair<std::string, std::string> parse_value(std::istream& is);

 private:
  void read(const std::string& text, const std::string& path);
  // Applies one setting; false when the collector does not know the key
  // there. `where` starts the warnings about its value.
  bool store(const std::string& key, const std::string& value, const std::string& where);
  void warn_unknown(const std::string& key, const std::string& where);

  // Where the setting that parse_value is reading starts in the input, once
  // past the comment and section lines; empty before.
  std::optional<std::streamoff> setting_start;
};

// The keys of the checked sections.
const std::vector<std::string>& processing_keys();
const std::vector<std::string>& report_keys();
const std::vector<std::string>& output_keys();

// Throws std::runtime_error naming every required setting that `config` lacks
// (kafka.brokers, topic.in, topic.out_series, topic.out_properties,
// times.terminated, cascade.min_cascade_size); `path` names the file in the
// message. Does nothing when all are set.
void require_complete(const collector& config, const std::string& path);

}  // namespace virelle::params
