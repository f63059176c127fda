// SIGINT and SIGTERM as a request to stop the main loop.
#pragma once

namespace virelle {

// Installs handlers for SIGINT and SIGTERM that only record the request.
// Throws std::system_error when a handler cannot be installed.
void install_stop_handlers();

// True once SIGINT or SIGTERM has arrived.
bool stop_requested() noexcept;

}  // namespace virelle
