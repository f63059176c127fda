// The collector's main loop.
#pragma once

#include <chrono>
#include <string>

namespace virelle {

// How long one poll of the input topic waits; it bounds how late a stop
// request is noticed when no message arrives.
inline constexpr std::chrono::milliseconds collector_poll_timeout{250};

// Reads the configuration file at `config_path`, connects to the broker, and
// processes input messages until SIGINT or SIGTERM arrives; then commits what
// was applied, closes the consumer (group left) and returns. Cascades still
// open at that moment are not published (in the exactly-once mode they stay
// saved in the state topic). Undecodable messages are skipped with a
// rate-limited line on standard error. Throws std::runtime_error for an
// unreadable, incomplete or invalid configuration or a failed stop, and
// kafka_error for any client failure; the consumer is closed on every way out.
void run_collector(const std::string& config_path);

}  // namespace virelle
