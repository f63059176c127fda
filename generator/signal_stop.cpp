#include "generator/signal_stop.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace virelle {
namespace {

// SIGINT and SIGTERM, less those the process was started with ignored: a background job of a non-interactive shell
// starts with SIGINT ignored, and is meant to keep ignoring it. Such a signal must not be blocked either: a blocked
// signal stays pending even when ignored, and the signal descriptor would hand it over.
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal_number);
  }
  return signals;
}

[[noreturn]] void throw_system_error(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Only async-signal-safe calls: the process ends right after, other threads running.
[[noreturn]] void end_at_once(const char* program_name, int signal_number) {
  const std::string line = std::string(program_name) + ": second signal, ending at once\n";
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(128 + signal_number);
}

}  // namespace

SignalStop::SignalStop(std::stop_source stop, const char* program_name)
    : stop_(std::move(stop)), program_name_(program_name) {
  const sigset_t signals = stop_signals();
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_); error != 0) {
    errno = error;
    throw_system_error("pthread_sigmask");
  }
  signal_fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || wake_fd_ < 0) {
    const int error = errno;
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    errno = error;
    throw_system_error("signalfd");
  }
  thread_ = std::jthread([this](std::stop_token done) { watch(std::move(done)); });
}

SignalStop::~SignalStop() {
  thread_.request_stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  thread_.join();
  ::close(signal_fd_);
  ::close(wake_fd_);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void SignalStop::watch(std::stop_token done) {
  // A signal this soon after the first is the same request sent twice, not a second one: `timeout` and
  // `kill -INT -<group>` send it both to the process and to its process group.
  constexpr std::chrono::milliseconds duplicate_window{50};
  std::chrono::steady_clock::time_point first_at{};
  pollfd watched[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (!done.stop_requested()) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((watched[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal_number = static_cast<int>(info.ssi_signo);
    const auto now = std::chrono::steady_clock::now();
    int none = 0;
    if (received_.compare_exchange_strong(none, signal_number)) {
      first_at = now;
      stop_.request_stop();
    } else if (now - first_at >= duplicate_window) {
      end_at_once(program_name_, signal_number);
    }
  }
}

}  // namespace virelle
