// The line that tells of a result refused for its size: the collector does not
// publish it and carries on.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace virelle {

// Writes "collector: result refused for its size: topic "<topic>", cascade
// <cid>, <bytes> bytes (raise ...)" to `log` as one line, the topic and the
// cascade id escaped for the terminal.
void write_size_refusal(std::ostream& log, const std::string& topic, const std::string& cid, std::size_t bytes);

}  // namespace virelle
