#include "loop/stop_signal.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>

namespace virelle {

namespace {

volatile std::sig_atomic_t stop_flag = 0;

void record_stop(int signal_number) {
  if (stop_flag != 0) {
    // A second request: the user does not want to wait for the orderly stop.
    static const char line[] = "collector: second stop signal, exiting at once\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(128 + signal_number);
  }
  stop_flag = signal_number;
}

}  // namespace

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = record_stop;
  // Interrupted system calls resume: the request is seen by the main loop at
  // its next poll, not as a failing write.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM})
    if (sigaction(signal_number, &action, nullptr) != 0)
      throw std::system_error(errno, std::generic_category(), "installing the handler of signal " +
                                                                  std::to_string(signal_number));
}

bool stop_requested() noexcept { return stop_flag != 0; }

}  // namespace virelle
