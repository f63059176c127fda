/*
 * Builds the text of a scrape by appending to one string, `out`. The caller keeps the order:
 * family first, then the samples of that family. Each sample line begins in sample_head, which
 * checks the names and writes the labels; its caller then appends the value and the line feed.
 */
#include "metrics/exposition.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace virelle::metrics {

namespace {

// Plain ASCII ranges, so the locale has no say and bytes from 0x80 up are refused.
bool is_letter_or_underscore(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void check_metric_name(std::string_view name) {
  // The empty test comes first, so name[0] is read only when it exists. "9lives" fails here: a
  // digit may only follow.
  bool valid = !name.empty() && (is_letter_or_underscore(name[0]) || name[0] == ':');
  for (const char c : name) valid = valid && (is_letter_or_underscore(c) || is_digit(c) || c == ':');
  if (!valid) throw std::invalid_argument("not a Prometheus metric name: \"" + std::string(name) + "\"");
}

void check_label_name(std::string_view name) {
  // Unlike in metric names, ':' is refused. "_x" passes, "__x" does not.
  bool valid = !name.empty() && is_letter_or_underscore(name[0]) && !name.starts_with("__");
  for (const char c : name) valid = valid && (is_letter_or_underscore(c) || is_digit(c));
  if (!valid) throw std::invalid_argument("not a Prometheus label name: \"" + std::string(name) + "\"");
}

const char* type_name(metric_type type) {
  switch (type) {
    case metric_type::counter:
      return "counter";
    case metric_type::gauge:
      return "gauge";
    case metric_type::histogram:
      // Leaves for the return after the switch, so that every path returns a string.
      break;
  }
  return "histogram";
}

// Backslash and line feed escaped, and double quotes too when `quotes`.
std::string escaped(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  // One pass over the source text, so a backslash added here is never escaped again.
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '"' && quotes) out += "\\\"";
    else out += c;
  }
  return out;
}

}  // namespace

std::string value_text(double value) {
  // Handled before to_chars, which would write "nan" and "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest text of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string escaped_label_value(std::string_view value) { return escaped(value, true); }

std::string escaped_help(std::string_view help) { return escaped(help, false); }

void exposition::family(std::string_view name, metric_type type, std::string_view help) {
  check_metric_name(name);
  out.append("# HELP ").append(name).append(" ").append(escaped_help(help)).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type_name(type)).append("\n");
}

void exposition::counter(std::string_view name, std::string_view help, std::uint64_t value) {
  family(name, metric_type::counter, help);
  sample(name, {}, value);
}

void exposition::gauge(std::string_view name, std::string_view help, double value) {
  family(name, metric_type::gauge, help);
  sample(name, {}, value);
}

void exposition::sample_head(std::string_view name, std::initializer_list<label> labels, const label* extra) {
  check_metric_name(name);
  out.append(name);
  // A sample without labels gets no braces at all.
  if (labels.size() == 0 && extra == nullptr) return;
  out += '{';
  bool first = true;
  const auto add = [&](const label& each) {
    check_label_name(each.name);
    if (!first) out += ',';
    first = false;
    out.append(each.name).append("=\"").append(escaped_label_value(each.value)).append("\"");
  };
  for (const label& each : labels) add(each);
  // Last, so `le` follows the caller's own labels.
  if (extra != nullptr) add(*extra);
  out += '}';
}

void exposition::sample(std::string_view name, std::initializer_list<label> labels, double value) {
  sample_head(name, labels);
  out.append(" ").append(value_text(value)).append("\n");
}

// Whole numbers keep every digit here; through double, those above 2^53 could be rounded.
void exposition::sample(std::string_view name, std::initializer_list<label> labels, std::uint64_t value) {
  sample_head(name, labels);
  out.append(" ").append(std::to_string(value)).append("\n");
}

void exposition::sample(std::string_view name, std::initializer_list<label> labels, std::int64_t value) {
  sample_head(name, labels);
  out.append(" ").append(std::to_string(value)).append("\n");
}

void exposition::histogram(std::string_view name, std::initializer_list<label> labels,
                           const metrics::histogram& values) {
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < values.upperBounds().size(); ++i) {
    // The histogram counts each observation in one bucket, the format wants running totals: with
    // bounds 1 and 5, counts 2 and 3 and 6 observations in all, the lines read 2, 5 and, for +Inf,
    // 6.
    cumulative += values.countsByBound()[i];
    // A named string, because `le` only views its characters and must not outlive them.
    const std::string bound = value_text(values.upperBounds()[i]);
    const label le{"le", bound};
    sample_head(bucket, labels, &le);
    out.append(" ").append(std::to_string(cumulative)).append("\n");
  }
  const label infinity{"le", "+Inf"};
  sample_head(bucket, labels, &infinity);
  // Takes count(), not `cumulative`, which lacks the observations above the last bound.
  out.append(" ").append(std::to_string(values.count())).append("\n");
  sample(std::string(name) + "_sum", labels, values.sum());
  sample(std::string(name) + "_count", labels, values.count());
}

}  // namespace virelle::metrics
