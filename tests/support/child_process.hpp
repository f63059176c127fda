// A program run as a child process, its standard output and error captured in
// files, for tests of whole programs that run while the test goes on (signals,
// deadlines). For a program run to its end with its output, see command.hpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace virelle::test_support {

class ChildProcess {
 public:
  // Starts `program` with `arguments` (the invocation name is `program`), in the test's environment changed by
  // `environment` (a value sets the variable, std::nullopt removes it).
  // Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::optional<std::string>>& environment = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Kills the child if it still runs, waits for it and removes the capture files.
  ~ChildProcess();

  // Sends `signal_number` to the child.
  void signal(int signal_number) const;

  // Sends SIGSTOP and returns true once every thread of the child has
  // stopped: when kill() returns the signal is only pending, and a thread
  // may still finish what it was doing. False when the child ended or had
  // not stopped by `deadline`.
  bool stopAndWait(std::chrono::milliseconds deadline);

  // The exit status once the child has ended (128 + signal number when a
  // signal ended it), or nothing when it is still running at `deadline`.
  std::optional<int> waitFor(std::chrono::milliseconds deadline);

  bool running();

  // The child's process id: what /proc tells of it while it runs.
  pid_t processId() const noexcept { return pid; }

  std::string standardOutput() const;
  std::string standardError() const;

 private:
  pid_t pid = -1;
  std::optional<int> status;
  std::string out_path, err_path;
};

}  // namespace virelle::test_support
