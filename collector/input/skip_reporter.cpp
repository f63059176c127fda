/*
 * Limits skip lines with one timer shared by all topics and partitions; finish() has to be called
 * at the end, or the last held-back count is lost.
 */
#include "input/skip_reporter.hpp"

#include <ostream>

#include "text/terminal_text.hpp"

namespace virelle {

skip_reporter::skip_reporter(std::ostream& out_, clock::duration interval_) : out(out_), interval(interval_) {}

void skip_reporter::report(std::string_view topic, std::int32_t partition, std::int64_t offset,
                           std::string_view reason, clock::time_point now) {
  // The first skip is written at once. With a 1 s interval, skips at 0, 0.4 and 1.1 s give two
  // lines, the second mentioning 1 held back.
  if (reported_once && now - last_line < interval) {
    ++held_back;
    return;
  }
  out << "collector: skipped the message at topic " << quoted_terminal_text(topic) << " partition " << partition
      << " offset " << offset << ": " << terminal_text(reason);
  if (held_back != 0) out << " (" << held_back << " more skipped messages were not reported)";
  out << std::endl;
  reported_once = true;
  last_line = now;
  held_back = 0;
}

void skip_reporter::finish() {
  if (held_back == 0) return;
  out << "collector: " << held_back << " more skipped messages were not reported" << std::endl;
  held_back = 0;
}

}  // namespace virelle
