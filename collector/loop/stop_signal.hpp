// SIGINT and SIGTERM as a request to stop the main loop.
#pragma once

namespace virelle {

// Installs handlers for SIGINT and SIGTERM that record the request; a second
// request ends the process at once with status 128 + the signal's number.
// Throws std::system_error when a handler cannot be installed.
void install_stop_handlers();

// True once SIGINT or SIGTERM has arrived.
bool stop_requested() noexcept;

}  // namespace virelle
