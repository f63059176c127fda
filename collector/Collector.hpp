// The collector's main loop.
#pragma once

#include <chrono>
#include <string>

namespace virelle {

// How long one poll of the input topic waits; it bounds how late a stop
// request is noticed when no message arrives.
inline constexpr std::chrono::milliseconds collector_poll_timeout{250};

// Reads the configuration file at `config_path`, connects one consumer and two
// producers, and processes input messages until SIGINT or SIGTERM arrives;
// then closes the consumer (offsets committed, group left) and returns.
// Cascades still open at that moment are not published. Undecodable messages
// are skipped with a rate-limited line on standard error. Throws
// std::runtime_error for an unreadable or incomplete configuration and
// kafka_error for any client failure.
void run_collector(const std::string& config_path);

}  // namespace virelle
