/*
 * Starts a watchdog thread that waits on a condition variable until the destructor sets the shared
 * flag, and ends the process if the limit passes first.
 */
#include "loop/exit_deadline.hpp"

#include <unistd.h>

#include <cstdlib>

namespace virelle {

exit_deadline::exit_deadline(std::chrono::milliseconds limit, std::string what) {
  watchdog = std::thread([this, limit, what = std::move(what)] {
    std::unique_lock lock(mutex);
    // Testing the flag under the lock covers a destructor that ran before the wait began, and
    // spurious wakeups.
    if (finished.wait_for(lock, limit, [this] { return done; })) return;
    const std::string line =
        "collector: " + what + " did not finish within " + std::to_string(limit.count()) + " ms\n";
    // write(2), not a stream: the main thread may hold the stream's lock.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(1);
  });
}

exit_deadline::~exit_deadline() {
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
}

}  // namespace virelle
