#pragma once
// A record parser that gives up when the replay is asked to stop, so that a long scan of a data file (an index
// build) ends promptly on a signal.

#include <istream>
#include <stop_token>

#include "generator/event.hpp"
#include "orvex/record_parser.hpp"

namespace virelle {

// Reads (and skips) as `Parser` does; readSeparator() throws replay_stopped once `stop` is requested.
// replay_stopped is no standard exception, so the dataset passes it through unchanged, and an index build it
// interrupts leaves no index.
template <orvex::RecordParser Parser>
struct StopAwareParser {
  using record_type = typename Parser::record_type;

  Parser parser;
  std::stop_token stop;

  void readBegin(std::istream& in) const { parser.readBegin(in); }
  void read(std::istream& in, record_type& record) const { parser.read(in, record); }
  // Offered when `Parser` offers it, so that an index build skips records as it would without the wrapper.
  void skip(std::istream& in) const
    requires orvex::SkippingRecordParser<Parser>
  {
    parser.skip(in);
  }
  bool readSeparator(std::istream& in) const {
    if (stop.stop_requested()) throw replay_stopped{};
    return parser.readSeparator(in);
  }
};

template <orvex::RecordParser Parser>
StopAwareParser<Parser> stop_aware(Parser parser, std::stop_token stop) {
  return StopAwareParser<Parser>{std::move(parser), std::move(stop)};
}

}  // namespace virelle
