// A bound on how long the collector may take to stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace virelle {

// While it exists, a watchdog thread waits; if the object is not destroyed
// within `limit`, it writes "collector: <what> did not finish within N ms" to
// standard error and ends the process at once with status 1. The client's
// close and commit calls have no bound of their own (a broker that is down
// keeps them waiting), and a stop must not hang.
class exit_deadline {
 public:
  exit_deadline(std::chrono::milliseconds limit, std::string what);
  exit_deadline(const exit_deadline&) = delete;
  exit_deadline& operator=(const exit_deadline&) = delete;
  ~exit_deadline();

 private:
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog;
};

}  // namespace virelle
