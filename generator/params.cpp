#include "generator/params.hpp"

#include <array>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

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

void discard_rest_of_line(std::istream& in) {
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

// Extracts a value of the field's type and assigns it only when the extraction succeeded, so that a value that
// cannot be converted leaves the field as it was. Reaching the end of the file right after a value still assigns
// it; the failure exception raised for that end then ends the reading.
template <typename T>
void read_value(std::istream& in, T& field) {
  T value{};
  try {
    in >> value;
  } catch (const std::ios_base::failure&) {
    if (!in.fail()) field = std::move(value);
    throw;
  }
  field = std::move(value);
}

template <typename T>
void print_line(std::ostream& os, ParamKeyword keyword, const T& value) {
  // Formatted in a fresh stream so that the caller's stream flags (hex, precision, ...) cannot change the printout.
  std::ostringstream line;
  line << "  " << std::left << std::setw(keyword_width) << keywords[static_cast<std::size_t>(keyword)] << " = "
       << value;
  os << line.str() << std::endl;
}

}  // namespace

Params::Params(const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) throw std::runtime_error("Cannot open param file " + path);
  parse(file);
}

void Params::parse(std::istream& in) {
  const std::ios_base::iostate previous_exceptions = in.exceptions();
  try {
    // The end of the file, wherever it comes, and a value that cannot be extracted both end the reading quietly
    // (as does a stream that has already failed: setting the mask throws at once).
    in.exceptions(std::ios_base::eofbit | std::ios_base::failbit | std::ios_base::badbit);
    for (;;) {
      switch (parse_param_keyword(in)) {
        case ParamKeyword::tweets_cache_page_size: read_value(in, tweets_cache_page_size); break;
        case ParamKeyword::tweets_cache_nb_pages: read_value(in, tweets_cache_nb_pages); break;
        case ParamKeyword::cascades_cache_page_size: read_value(in, cascades_cache_page_size); break;
        case ParamKeyword::cascades_cache_nb_pages: read_value(in, cascades_cache_nb_pages); break;
        case ParamKeyword::cascade_random_start_time_range: read_value(in, cascade_random_start_time_range); break;
        case ParamKeyword::seconds_per_time_unit: read_value(in, seconds_per_time_unit); break;
        case ParamKeyword::time_acceleration_factor: read_value(in, time_acceleration_factor); break;
        case ParamKeyword::tweets_index_path: read_value(in, tweets_index_path); break;
        case ParamKeyword::cascades_index_path: read_value(in, cascades_index_path); break;
        case ParamKeyword::tweets_path: read_value(in, tweets_path); break;
        case ParamKeyword::cascades_path: read_value(in, cascades_path); break;
        case ParamKeyword::max_number_of_cascades: read_value(in, max_number_of_cascades); break;
        case ParamKeyword::number_of_threads: read_value(in, number_of_threads); break;
        case ParamKeyword::kafka_topic: read_value(in, kafka_topic); break;
        case ParamKeyword::kafka_brokers: read_value(in, kafka_brokers); break;
      }
      discard_rest_of_line(in);
    }
  } catch (const std::ios_base::failure&) {
    // Normal end of reading.
  }
  // Give the caller its stream back as it configured it (its state shows where reading ended).
  in.exceptions(previous_exceptions & ~in.rdstate());
}

std::uint64_t Params::range_start() const noexcept {
  const double seconds = 60.0 * cascade_random_start_time_range;
  // The conversion below is only defined inside the range of the target type.
  if (!(seconds >= 0.0)) return 0;
  if (seconds >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

ParamKeyword param_of_keyword(const std::string& token) {
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (token == keywords[i]) return static_cast<ParamKeyword>(i);
  }
  throw std::runtime_error("bad keyword found: " + token);
}

ParamKeyword parse_param_keyword(std::istream& in) {
  char c = 0;
  in >> c;
  while (c == '#') {
    discard_rest_of_line(in);
    in >> c;
  }
  in.unget();
  std::string token;
  in >> token;
  return param_of_keyword(token);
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
