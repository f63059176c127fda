// Fuzz target: the generator's parameter reader, over a file holding the input and over a string
// stream holding it.
//
// Invariants:
//  - reading ends quietly at the end of the input or at a value that cannot be converted; the only
//    error is std::runtime_error "bad keyword found: <token>" for a token, taken from the input,
//    that is not one of the fifteen keywords, shown escaped (terminal_text): the message is safe
//    for a terminal; read from the file, the message goes on with
//    " (parameter file \"<path>\", line <n>)", n the line of the input that holds the token, and
//    "; did you mean \"<keyword>\"?" before the closing parenthesis when a keyword is close to it;
//  - the file and the string stream give the same parameters and the same outcome;
//  - parse() hands the stream back with its exception mask restored (less the state bits set);
//  - the printout has its heading and fifteen lines, each safe for a terminal, and range_start()
//    is defined for any value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ios>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "generator/params.hpp"
#include "terminal_safe.hpp"
#include "text/terminal_text.hpp"

namespace {

using virelle::Params;
using virelle::fuzz::check;

virelle::fuzz::MemoryFile& params_file() {
  static virelle::fuzz::MemoryFile file;
  return file;
}

// Every field, printed; equal printouts mean equal parameters (doubles aside, which the checks
// below compare exactly).
std::string printout(const Params& p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

bool same(const Params& a, const Params& b) {
  const auto same_double = [](double x, double y) { return x == y || (x != x && y != y); };
  return printout(a) == printout(b) && same_double(a.cascade_random_start_time_range, b.cascade_random_start_time_range) &&
         same_double(a.seconds_per_time_unit, b.seconds_per_time_unit) &&
         same_double(a.time_acceleration_factor, b.time_acceleration_factor);
}

// The outcome of one reading: the parameters, or the bad keyword's message.
struct Outcome {
  std::optional<Params> params;
  std::string error;
};

// Whether the escaped form of some whitespace-separated token of `input` is `shown`.
bool shows_a_token_of(std::string_view input, std::string_view shown) {
  constexpr std::string_view whitespace = " \t\n\v\f\r";
  for (std::size_t start = input.find_first_not_of(whitespace); start != std::string_view::npos;) {
    const std::size_t end = std::min(input.find_first_of(whitespace, start), input.size());
    if (virelle::terminal_text(input.substr(start, end - start)) == shown) return true;
    start = input.find_first_not_of(whitespace, end);
  }
  return false;
}

// Line `number` (from 1) of `input`, without its line end; empty past the last line.
std::string_view line_of(std::string_view input, std::uint64_t number) {
  std::size_t start = 0;
  for (std::uint64_t line = 1; line < number; ++line) {
    start = input.find('\n', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  return input.substr(start, input.find('\n', start) - start);
}

// `message` is what() of the error; `path` the file's, or empty for the stream. Returns the message as the stream
// gives it (without where the token stands).
std::string check_error(std::string_view input, const std::string& message, const std::string& path) {
  constexpr std::string_view prefix = "bad keyword found: ";
  check(message.starts_with(prefix), "the only error is a bad keyword", message);
  check(virelle::fuzz::terminal_safe(message), "the message is safe for a terminal", message);
  const std::string where = " (parameter file \"" + virelle::terminal_text(path) + "\", line ";
  const std::size_t token_end = path.empty() ? message.size() : message.find(where, prefix.size());
  check(token_end != std::string::npos, "the file's message says where the token stands", message);
  const std::string_view token = std::string_view(message).substr(prefix.size(), token_end - prefix.size());
  check(token.find_first_of(" \t\n\v\f\r") == std::string_view::npos, "the bad keyword is one whitespace-free token",
        message);
  check(!token.empty(), "the bad keyword is not empty", message);
  check(shows_a_token_of(input, token), "the bad keyword is a token of the input, escaped", message);
  if (!path.empty()) {
    std::size_t digits_end = token_end + where.size();
    std::uint64_t line = 0;
    while (digits_end < message.size() && message[digits_end] >= '0' && message[digits_end] <= '9')
      line = line * 10 + static_cast<std::uint64_t>(message[digits_end++] - '0');
    check(shows_a_token_of(line_of(input, line), token), "the line named holds the bad keyword", message);
    const std::string_view rest = std::string_view(message).substr(digits_end);
    check(rest == ")" || (rest.starts_with("; did you mean \"") && rest.ends_with("\"?)")),
          "the message ends with the line, or a keyword meant", message);
  }
  return message.substr(0, token_end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = virelle::fuzz::as_text(data, size);

  Outcome from_file;
  const std::string path = params_file().write(input);
  try {
    from_file.params.emplace(path);
  } catch (const std::runtime_error& error) {
    from_file.error = check_error(input, error.what(), path);
  }

  Outcome from_stream;
  from_stream.params.emplace(params_file().write(""));
  std::istringstream stream{std::string(input)};
  stream.exceptions(std::ios_base::badbit);
  try {
    from_stream.params->parse(stream);
    const auto mask = stream.exceptions();
    check(mask == (std::ios_base::badbit & ~stream.rdstate()), "parse restores the exception mask");
  } catch (const std::runtime_error& error) {
    from_stream.error = check_error(input, error.what(), "");
    from_stream.params.reset();
  }

  check(from_file.error == from_stream.error, "file and stream end the same way", from_file.error + " / " + from_stream.error);
  if (!from_file.params) return 0;
  const Params& params = *from_file.params;
  check(same(params, *from_stream.params), "file and stream give the same parameters");

  const std::string text = printout(params);
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  check(text.starts_with("Parmeters : \n") && lines == 16, "the printout is a heading and fifteen lines", text);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    check(virelle::fuzz::terminal_safe(std::string_view(text).substr(start, end - start)),
          "every line of the printout is safe for a terminal", text);
    start = end + 1;
  }
  [[maybe_unused]] volatile std::uint64_t range = params.range_start();
  return 0;
}
