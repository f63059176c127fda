#pragma once
// Reads a whole data stream through a parser the way the dataset's indexing pass does: readBegin, then read and
// readSeparator until readSeparator answers false, reusing one record.

#include <cstddef>
#include <ios>
#include <istream>
#include <stdexcept>
#include <vector>

namespace virelle::testing {

template <typename Parser>
struct Walk {
  std::vector<typename Parser::record_type> records;
  std::vector<std::streamoff> positions;  // where each record starts, as the index would hold it
};

// A parser that stops consuming its input would walk forever; the walk gives up after `limit` records with a
// std::logic_error, which no test expects, so that such a test fails instead of hanging.
template <typename Parser>
Walk<Parser> walk_records(const Parser& parser, std::istream& in, std::size_t limit = 1000) {
  Walk<Parser> walk;
  parser.readBegin(in);
  typename Parser::record_type record{};
  do {
    if (walk.records.size() == limit) throw std::logic_error("the parser does not consume its input");
    walk.positions.push_back(static_cast<std::streamoff>(in.tellg()));
    parser.read(in, record);
    walk.records.push_back(record);
  } while (parser.readSeparator(in));
  return walk;
}

}  // namespace virelle::testing
