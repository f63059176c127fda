#pragma once
// SIGINT and SIGTERM turned into a stop request that the program handles like any other, on a thread of its own.

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

namespace virelle {

// While it lives, SIGINT and SIGTERM no longer end the process: the first one requests `stop` and is remembered
// (received()); a second one writes "<name>: second signal, ending at once" to standard error and ends the process
// with status 128 + its number, without waiting for anything. A signal within 50 ms of the first counts as the same
// one sent twice (as `timeout` does, to the process and to its group).
//
// A signal that the process was started with ignored (SIG_IGN inherited, as `sh -c 'generator p & wait'` does for
// SIGINT) stays ignored: it neither stops the run nor counts as a first or second signal.
//
// Build it in main before any other thread starts: it blocks both signals in the calling thread, every thread
// started afterwards inherits that, and its own thread takes them from a signal file descriptor. The destructor
// stops that thread and restores the signal mask (a signal still pending then gets its default action).
//
// Throws std::system_error when the signal descriptor or the thread cannot be set up.
class SignalStop {
 public:
  SignalStop(std::stop_source stop, const char* program_name);
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;
  ~SignalStop();

  // The number of the first signal received, or 0.
  int received() const noexcept { return received_.load(); }

 private:
  void watch(std::stop_token done);

  std::stop_source stop_;
  const char* program_name_;
  std::atomic<int> received_{0};
  sigset_t previous_mask_{};
  int signal_fd_ = -1;
  int wake_fd_ = -1;  // an event descriptor that the destructor writes to end the thread
  std::jthread thread_;
};

}  // namespace virelle
