/*
 * Writes a single log line about a result too large to publish, naming the settings to raise, and
 * flushes it at once with std::endl.
 */
#include "kafka/size_refusal.hpp"

#include <ostream>

#include "text/terminal_text.hpp"

namespace virelle {

void write_size_refusal(std::ostream& log, const std::string& topic, const std::string& cid, std::size_t bytes) {
  log << "collector: result refused for its size: topic " << quoted_terminal_text(topic) << ", cascade "
      << terminal_text(cid) << ", " << bytes << " bytes (raise the topic's max.message.bytes, and message.max.bytes in "
      << "[producerConfig])" << std::endl;
}

}  // namespace virelle
