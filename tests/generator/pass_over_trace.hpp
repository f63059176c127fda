#pragma once
// What a parser's reading of a whole data stream looks like from the outside, the way the dataset's index build
// sees it: where the stream stands and in what state after every record and every separator, and the exception
// that ended it. Two ways of passing over records (read into a record, or skip) must leave identical traces.

#include <cstddef>
#include <exception>
#include <ios>
#include <istream>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "tests/generator/chunked_buffer.hpp"

namespace virelle::testing {

struct PassOverTrace {
  // One line per step: "record <n>: at <position>, state <bits>" or "separator <n>: ...", then the exception.
  std::vector<std::string> steps;

  friend bool operator==(const PassOverTrace&, const PassOverTrace&) = default;

  std::string text() const {
    std::string all;
    for (const auto& step : steps) all.append(step).push_back('\n');
    return all;
  }
};

namespace detail {

inline std::string where(std::istream& in) {
  const auto state = in.rdstate();
  in.clear();
  const auto position = static_cast<long long>(in.tellg());
  in.setstate(state);
  return "at " + std::to_string(position) + ", state " + std::to_string(static_cast<int>(state));
}

inline std::string described(const std::exception& error) {
  return std::string("threw ") + typeid(error).name() + ": " + error.what();
}

}  // namespace detail

// Walks `in` as the index build does: readBegin, then `pass_over(parser, in)` and readSeparator for every record
// until readSeparator answers false or something throws; at most `limit` records.
template <class Parser, class PassOver>
PassOverTrace trace_pass_over(Parser parser, std::istream& in, PassOver pass_over, std::size_t limit = 100000) {
  PassOverTrace trace;
  try {
    parser.readBegin(in);
    trace.steps.push_back("header: " + detail::where(in));
    for (std::size_t record = 0; record < limit; ++record) {
      pass_over(parser, in);
      trace.steps.push_back("record " + std::to_string(record) + ": " + detail::where(in));
      const bool more = parser.readSeparator(in);
      trace.steps.push_back("separator " + std::to_string(record) + ": " + (more ? "more, " : "end, ") +
                            detail::where(in));
      if (!more) return trace;
    }
    trace.steps.push_back("stopped after " + std::to_string(limit) + " records");
  } catch (const std::exception& error) {
    trace.steps.push_back(detail::described(error) + ", " + detail::where(in));
  }
  return trace;
}

// The traces of `text` read with `read` and passed over with `skip`, through a buffer holding it whole and
// through buffers that hand it out a few characters at a time (the parsers' character-by-character paths).
// Returns a description of the first difference, or an empty string when they agree everywhere.
template <class Parser>
std::string skip_differs_from_read(const Parser& parser, std::string_view text) {
  const auto read = [](const Parser& p, std::istream& in) {
    typename Parser::record_type record{};
    p.read(in, record);
  };
  const auto skip = [](const Parser& p, std::istream& in) { p.skip(in); };
  for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
    PassOverTrace traces[2];
    for (int way = 0; way < 2; ++way) {
      const std::string copy(text);
      std::istringstream whole(copy);
      ChunkedBuffer chunked(copy, chunk);
      std::istream chunked_in(&chunked);
      std::istream& in = chunk == 0 ? static_cast<std::istream&>(whole) : chunked_in;
      traces[way] = way == 0 ? trace_pass_over(parser, in, read) : trace_pass_over(parser, in, skip);
    }
    if (traces[0] != traces[1]) {
      return "chunk " + std::to_string(chunk) + ":\nread gives\n" + traces[0].text() + "skip gives\n" + traces[1].text();
    }
  }
  return {};
}

// `Parser` without its skip: an index built through it reads every record.
template <class Parser>
struct ReadingOnly {
  using record_type = typename Parser::record_type;
  Parser parser;
  void readBegin(std::istream& in) const { parser.readBegin(in); }
  void read(std::istream& in, record_type& record) const { parser.read(in, record); }
  bool readSeparator(std::istream& in) const { return parser.readSeparator(in); }
};

}  // namespace virelle::testing
