// The Prometheus text exposition format, version 0.0.4: what a scrape of
// /metrics reads. Written by hand so that every byte of it is ours to check.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "metrics/histogram.hpp"

namespace virelle::metrics {

struct label {
  std::string_view name;
  std::string_view value;
};

enum class metric_type { counter, gauge, histogram };

// One exposition, family after family. A family is announced once with its
// help and type, then its samples follow, each on its own line:
//
//   # HELP <name> <help, "\" and line feeds escaped>
//   # TYPE <name> counter|gauge|histogram
//   <name>{<label>="<value, "\", '"' and line feeds escaped>",...} <value>
//
// Names must match [a-zA-Z_:][a-zA-Z0-9_:]* and label names
// [a-zA-Z_][a-zA-Z0-9_]* without a leading "__" (reserved by Prometheus);
// anything else throws std::invalid_argument naming it, since a name is our
// own constant and a wrong one a mistake to find at once. Label values may
// hold any bytes.
class exposition {
 public:
  void family(std::string_view name, metric_type type, std::string_view help);
  // A family of one sample without labels.
  void counter(std::string_view name, std::string_view help, std::uint64_t value);
  void gauge(std::string_view name, std::string_view help, double value);

  void sample(std::string_view name, std::initializer_list<label> labels, double value);
  void sample(std::string_view name, std::initializer_list<label> labels, std::uint64_t value);
  void sample(std::string_view name, std::initializer_list<label> labels, std::int64_t value);

  // The samples of a histogram family announced as `name`: one
  // <name>_bucket per upper bound with its cumulative count and le="<bound>",
  // the last le="+Inf" (every observation), then <name>_sum and <name>_count.
  void histogram(std::string_view name, std::initializer_list<label> labels, const metrics::histogram& values);

  const std::string& text() const noexcept { return out; }

 private:
  void sample_head(std::string_view name, std::initializer_list<label> labels, const label* extra = nullptr);

  std::string out;
};

// A sample value as the format writes it: the shortest decimal text that
// reads back as `value`, "+Inf", "-Inf" or "NaN".
std::string value_text(double value);

// A label value between its double quotes: backslash, double quote and line
// feed written \\, \" and \n.
std::string escaped_label_value(std::string_view value);

// A help text: backslash and line feed written \\ and \n.
std::string escaped_help(std::string_view help);

// The media type of the exposition, for the Content-Type of a response.
inline constexpr const char* exposition_content_type = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace virelle::metrics
