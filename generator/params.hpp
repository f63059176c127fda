#pragma once
// The generator's parameters, read once from the parameter file named on the command line.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace virelle {

// The fifteen parameters, each field named after its keyword in the parameter file. Built once by main and only
// read afterwards (shared by reference with every replay thread).
//
// Parameter file syntax: whitespace-separated "keyword value" pairs, one keyword token followed by one value token
// (on the same line or a later one); the rest of the value's line is ignored; a '#' where a keyword is expected
// starts a comment that runs to the end of its line. Reading is lenient: it stops at the end of the file or at the
// first value that cannot be converted (that field keeps what it held), and what was read so far stays; where a
// value stopped it is kept in `unconverted`, so that the program can say so. An unknown keyword is an error, and so
// is a negative number for a count (the unsigned fields), which would otherwise wrap around (-1 giving 4294967295).
struct Params {
  // A value that could not be converted to its field's type: reading stopped there.
  struct UnconvertedValue {
    std::string keyword;
    std::string text;           // the value's whitespace-free token, as written
    std::uint64_t line = 0;     // 1-based line of the value in the file
  };


  std::uint32_t tweets_cache_page_size = 1000;
  std::uint32_t tweets_cache_nb_pages = 10;
  std::uint32_t cascades_cache_page_size = 1000;
  std::uint32_t cascades_cache_nb_pages = 10;
  double cascade_random_start_time_range = 10.0;  // minutes of simulated time
  double seconds_per_time_unit = 1.0;
  double time_acceleration_factor = 500.0;
  std::string tweets_index_path = "tweets.idx";
  std::string cascades_index_path = "cascades.idx";
  std::string tweets_path;
  std::string cascades_path;
  std::uint32_t max_number_of_cascades = 10;
  std::uint32_t number_of_threads = 1;
  std::string kafka_topic = "tweets";
  std::string kafka_brokers = "localhost:9092";

  // Not a parameter: the value at which the reading of the file stopped, when it stopped at one that could not be
  // converted (rather than at the end of the file).
  std::optional<UnconvertedValue> unconverted;

  // Every parameter at its default, without a file (for tools that read a data set as the generator does).
  Params() = default;

  // Sets the defaults, then reads the file at `path` with parse() and keeps its result in `unconverted`.
  // Throws std::runtime_error "Cannot open param file <path>: <the system's reason>" when the file cannot be opened,
  //   bad keyword found: <token> (parameter file "<path>", line 7; did you mean "<keyword>"?)
  // for a token that is not a keyword (the suggestion only when one keyword is a likely typo away), and, for a count
  // written with a minus sign,
  //   parameter file "<path>", line 3: "number_of_threads -1": a negative value for a count; number_of_threads
  //   takes a whole number from 0 to 4294967295
  // ("-0" is zero and a minus sign without digits is a word, which stops the reading).
  explicit Params(const std::string& path);

  // Reads keyword/value pairs until the stream ends or a value cannot be extracted; see above. The stream's state
  // shows where reading ended; its exception mask is restored, less the state bits already set. Returns the value
  // that could not be converted, when that is what ended the reading (lines counted from where the stream stood).
  // Throws std::runtime_error for a negative count (the message of the constructor's, without the file's name) and
  // "bad keyword found: <token>" for a token that is not a keyword.
  std::optional<UnconvertedValue> parse(std::istream& in);

  // Upper bound, in seconds of simulated time, of a cascade's random start offset:
  // 60 times cascade_random_start_time_range, truncated (10.0 gives 600, 0.25 gives 15).
  // A negative or not-a-number range gives 0 and a range too large for 64 bits the largest value.
  std::uint64_t range_start() const noexcept;
};

// Keyword numbers, in the declaration order of the fields of Params.
enum class ParamKeyword : std::uint8_t {
  tweets_cache_page_size,
  tweets_cache_nb_pages,
  cascades_cache_page_size,
  cascades_cache_nb_pages,
  cascade_random_start_time_range,
  seconds_per_time_unit,
  time_acceleration_factor,
  tweets_index_path,
  cascades_index_path,
  tweets_path,
  cascades_path,
  max_number_of_cascades,
  number_of_threads,
  kafka_topic,
  kafka_brokers,
};

// The keyword named exactly (case-sensitive, whole token) by `token`.
// Throws std::runtime_error "bad keyword found: <token>" for any other token.
ParamKeyword param_of_keyword(const std::string& token);

// Skips comment lines, extracts the next keyword token and returns its number (see param_of_keyword).
ParamKeyword parse_param_keyword(std::istream& in);

// The warning for a value that stopped the reading of the parameter file at `path`, e.g.
//   parameter file "g.params", line 3: "number_of_threads four": the value cannot be converted; reading stopped
//   there, so the settings after it are not applied
std::string unconverted_value_warning(const std::string& path, const Params::UnconvertedValue& value);

// Writes "Parmeters : " and then one line per parameter: two blanks, the keyword padded with blanks to 31
// characters, " = " and the value: integers in decimal, doubles in a text that reads back as the value
// (append_double: 10, 0.25, 1e+06, 1234567). Every line ends with std::endl.
std::ostream& operator<<(std::ostream& os, const Params& params);

}  // namespace virelle
