#include "generator/params.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <istream>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "generator/number_text.hpp"

#include "text/nearest_key.hpp"
#include "text/terminal_text.hpp"

namespace virelle {
namespace {

// Keywords indexed by their ParamKeyword number.
constexpr std::array<std::string_view, 15> keywords = {
    "tweets_cache_page_size",
    "tweets_cache_nb_pages",
    "cascades_cache_page_size",
    "cascades_cache_nb_pages",
    "cascade_random_start_time_range",
    "seconds_per_time_unit",
    "time_acceleration_factor",
    "tweets_index_path",
    "cascades_index_path",
    "tweets_path",
    "cascades_path",
    "max_number_of_cascades",
    "number_of_threads",
    "kafka_topic",
    "kafka_brokers",
};

// Width of the keyword column of the printout: the longest keyword, cascade_random_start_time_range.
constexpr int keyword_width = 31;

// Line ends consumed so far, so that a value that stops the reading can be located in the file.
class LineCount {
 public:
  std::uint64_t line() const noexcept { return line_; }

  // Skips whitespace, counting line ends; the end of the stream is reported as formatted extraction reports it.
  void skip_whitespace(std::istream& in) {
    // The stream's own notion of white space, as formatted extraction uses it.
    const auto& classes = std::use_facet<std::ctype<char>>(in.getloc());
    using traits = std::istream::traits_type;
    for (int c = in.peek(); c != traits::eof() && classes.is(std::ctype_base::space, traits::to_char_type(c));
         c = in.peek()) {
      if (in.get() == '\n') ++line_;
    }
  }

  // Discards everything up to and including the next line end.
  void discard_rest_of_line(std::istream& in) {
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (!in.eof()) ++line_;
  }

 private:
  std::uint64_t line_ = 1;
};

// A token where a keyword is expected that is none: its message is param_of_keyword's, and it keeps the token and
// its line so that the file's reader can say where it stands and which keyword was probably meant.
struct UnknownKeyword : std::runtime_error {
  UnknownKeyword(const std::string& message, std::string token, std::uint64_t line)
      : std::runtime_error(message), token(std::move(token)), line(line) {}
  std::string token;
  std::uint64_t line;
};

// Skips comment lines, extracts the next keyword token and returns its number.
ParamKeyword read_keyword(std::istream& in, LineCount& lines) {
  lines.skip_whitespace(in);
  while (in.peek() == '#') {
    lines.discard_rest_of_line(in);
    lines.skip_whitespace(in);
  }
  std::string token;
  in >> token;
  try {
    return param_of_keyword(token);
  } catch (const std::runtime_error& unknown) {
    throw UnknownKeyword(unknown.what(), token, lines.line());
  }
}

// Where an unknown keyword stands, and the keyword it is closest to, after param_of_keyword's message:
//   bad keyword found: time_acceleration_facter (parameter file "g.params", line 7; did you mean
//   "time_acceleration_factor"?)
std::string unknown_keyword_message(const std::string& path, const UnknownKeyword& unknown) {
  std::string message = std::string(unknown.what()) + " (parameter file " + quoted_terminal_text(path) + ", line " +
                        std::to_string(unknown.line);
  const std::vector<std::string> known(keywords.begin(), keywords.end());
  if (const auto near = nearest_key(unknown.token, known)) message += "; did you mean \"" + *near + "\"?";
  return message + ")";
}

bool assign(std::string& field, const std::string& token) {
  field = token;
  return true;
}

// A count written with a minus sign: formatted extraction would wrap it around (-1 giving 4294967295) or, past the
// range, stop the reading as for a word. Only the digits decide: "-0" and "-000" are zero.
struct NegativeCount : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_negative_number(const std::string& token) {
  if (token.size() < 2 || token[0] != '-' || !std::isdigit(static_cast<unsigned char>(token[1]))) return false;
  for (std::size_t i = 1; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
    if (token[i] != '0') return true;
  }
  return false;
}

// A number is converted from its token as formatted extraction would convert it from the file: the characters that
// form a number are taken and the rest of the token is ignored ("4x" is 4). Returns false when no number of the
// field's type stands there (a word, "#", a number too large for the field).
template <typename T>
bool assign(T& field, const std::string& token) {
  std::istringstream text(token);
  T value{};
  if (!(text >> value)) return false;
  field = value;
  return true;
}

// The message that refuses a negative count, after the file's name: `line N: "keyword value": ...`.
std::string negative_count_message(std::string_view keyword, const std::string& token, std::uint64_t line) {
  return "line " + std::to_string(line) + ": \"" + std::string(keyword) + " " + token +
         "\": a negative value for a count; " + std::string(keyword) + " takes a whole number from 0 to " +
         std::to_string(std::numeric_limits<std::uint32_t>::max());
}

// Extracts the value's token and assigns it to the field, or, when it cannot be converted, leaves the field as it
// was, notes the token in `unconverted` and fails the stream, which ends the reading. Reaching the end of the file
// right after a value still assigns it; the failure exception raised for that end then ends the reading.
template <typename T>
void read_value(std::istream& in, T& field, ParamKeyword keyword, LineCount& lines,
                std::optional<Params::UnconvertedValue>& unconverted) {
  lines.skip_whitespace(in);
  const std::uint64_t line = lines.line();
  std::string token;
  const auto apply = [&] {
    if constexpr (std::is_unsigned_v<T>) {
      static_assert(std::is_same_v<T, std::uint32_t>, "the message names the range of 32-bit counts");
      if (is_negative_number(token)) {
        throw NegativeCount(negative_count_message(keywords[static_cast<std::size_t>(keyword)], token, line));
      }
    }
    if (!assign(field, token)) {
      unconverted = Params::UnconvertedValue{std::string(keywords[static_cast<std::size_t>(keyword)]), token, line};
      in.setstate(std::ios_base::failbit);
    }
  };
  try {
    in >> token;
  } catch (const std::ios_base::failure&) {
    if (!in.fail()) apply();
    throw;
  }
  apply();
}

template <typename T>
void print_line(std::ostream& os, ParamKeyword keyword, const T& value) {
  // Formatted in a fresh stream so that the caller's stream flags (hex, precision, ...) cannot change the printout.
  std::ostringstream line;
  line << "  " << std::left << std::setw(keyword_width) << keywords[static_cast<std::size_t>(keyword)] << " = "
       << value;
  // Paths, topic and brokers are the file's text.
  os << terminal_text(line.str()) << std::endl;
}

// Values read back as the values printed (see append_double).
void print_line(std::ostream& os, ParamKeyword keyword, double value) { print_line(os, keyword, double_text(value)); }

}  // namespace

Params::Params(const std::string& path) {
  errno = 0;
  std::ifstream file(path);
  if (!file.is_open()) {
    // The stream keeps no reason; the failed open() left it in errno.
    const int reason = errno;
    throw std::runtime_error("Cannot open param file " + terminal_text(path) + ": " +
                             (reason != 0 ? std::generic_category().message(reason) : std::string("cannot be read")));
  }
  try {
    unconverted = parse(file);
  } catch (const NegativeCount& refused) {
    throw std::runtime_error("parameter file \"" + terminal_text(path) + "\", " + terminal_text(refused.what()));
  } catch (const UnknownKeyword& unknown) {
    throw std::runtime_error(unknown_keyword_message(path, unknown));
  }
}

std::optional<Params::UnconvertedValue> Params::parse(std::istream& in) {
  const std::ios_base::iostate previous_exceptions = in.exceptions();
  LineCount lines;
  std::optional<UnconvertedValue> stopped_at;
  try {
    // The end of the file, wherever it comes, and a value that cannot be converted both end the reading (as does a
    // stream that has already failed: setting the mask throws at once); only the latter is returned.
    in.exceptions(std::ios_base::eofbit | std::ios_base::failbit | std::ios_base::badbit);
    for (;;) {
      const ParamKeyword keyword = read_keyword(in, lines);
      const auto read = [&](auto& field) { read_value(in, field, keyword, lines, stopped_at); };
      switch (keyword) {
        case ParamKeyword::tweets_cache_page_size: read(tweets_cache_page_size); break;
        case ParamKeyword::tweets_cache_nb_pages: read(tweets_cache_nb_pages); break;
        case ParamKeyword::cascades_cache_page_size: read(cascades_cache_page_size); break;
        case ParamKeyword::cascades_cache_nb_pages: read(cascades_cache_nb_pages); break;
        case ParamKeyword::cascade_random_start_time_range: read(cascade_random_start_time_range); break;
        case ParamKeyword::seconds_per_time_unit: read(seconds_per_time_unit); break;
        case ParamKeyword::time_acceleration_factor: read(time_acceleration_factor); break;
        case ParamKeyword::tweets_index_path: read(tweets_index_path); break;
        case ParamKeyword::cascades_index_path: read(cascades_index_path); break;
        case ParamKeyword::tweets_path: read(tweets_path); break;
        case ParamKeyword::cascades_path: read(cascades_path); break;
        case ParamKeyword::max_number_of_cascades: read(max_number_of_cascades); break;
        case ParamKeyword::number_of_threads: read(number_of_threads); break;
        case ParamKeyword::kafka_topic: read(kafka_topic); break;
        case ParamKeyword::kafka_brokers: read(kafka_brokers); break;
      }
      lines.discard_rest_of_line(in);
    }
  } catch (const std::ios_base::failure&) {
    // Normal end of reading.
  } catch (const std::runtime_error&) {
    // A negative count or an unknown keyword.
    in.exceptions(previous_exceptions & ~in.rdstate());
    throw;
  }
  // Give the caller its stream back as it configured it (its state shows where reading ended).
  in.exceptions(previous_exceptions & ~in.rdstate());
  return stopped_at;
}

std::uint64_t Params::range_start() const noexcept {
  const double seconds = 60.0 * cascade_random_start_time_range;
  // The conversion below is only defined inside the range of the target type.
  if (!(seconds >= 0.0)) return 0;
  if (seconds >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

std::string unconverted_value_warning(const std::string& path, const Params::UnconvertedValue& value) {
  return "parameter file " + quoted_terminal_text(path) + ", line " + std::to_string(value.line) + ": " +
         quoted_terminal_text(value.keyword + " " + value.text) +
         ": the value cannot be converted; reading stopped there, so the settings after it are not applied";
}

ParamKeyword param_of_keyword(const std::string& token) {
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (token == keywords[i]) return static_cast<ParamKeyword>(i);
  }
  throw std::runtime_error("bad keyword found: " + terminal_text(token));
}

ParamKeyword parse_param_keyword(std::istream& in) {
  LineCount lines;
  return read_keyword(in, lines);
}

std::ostream& operator<<(std::ostream& os, const Params& p) {
  os << "Parmeters : " << std::endl;
  print_line(os, ParamKeyword::tweets_path, p.tweets_path);
  print_line(os, ParamKeyword::cascades_path, p.cascades_path);
  print_line(os, ParamKeyword::tweets_index_path, p.tweets_index_path);
  print_line(os, ParamKeyword::cascades_index_path, p.cascades_index_path);
  print_line(os, ParamKeyword::tweets_cache_page_size, p.tweets_cache_page_size);
  print_line(os, ParamKeyword::tweets_cache_nb_pages, p.tweets_cache_nb_pages);
  print_line(os, ParamKeyword::cascades_cache_page_size, p.cascades_cache_page_size);
  print_line(os, ParamKeyword::cascades_cache_nb_pages, p.cascades_cache_nb_pages);
  print_line(os, ParamKeyword::cascade_random_start_time_range, p.cascade_random_start_time_range);
  print_line(os, ParamKeyword::seconds_per_time_unit, p.seconds_per_time_unit);
  print_line(os, ParamKeyword::time_acceleration_factor, p.time_acceleration_factor);
  print_line(os, ParamKeyword::max_number_of_cascades, p.max_number_of_cascades);
  print_line(os, ParamKeyword::number_of_threads, p.number_of_threads);
  print_line(os, ParamKeyword::kafka_topic, p.kafka_topic);
  print_line(os, ParamKeyword::kafka_brokers, p.kafka_brokers);
  return os;
}

}  // namespace virelle
