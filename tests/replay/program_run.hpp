#pragma once
// Runs a program as a child process for a test and collects its exit status and output.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace virelle::replay_test {

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` (argv[0] is `program`) in the test's environment, changed by `environment`: a value
// sets the variable, std::nullopt removes it. The child is killed when it runs longer than `timeout`, and the
// result then says so in `err`. Throws std::runtime_error when the program cannot be started.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& environment = {},
                          std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace virelle::replay_test
