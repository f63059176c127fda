// Running helper programs (kcat, scripts) from tests.
#pragma once

#include <string>
#include <vector>

namespace virelle::tools_test {

struct CommandResult {
    int status = -1;     // exit status, 128 + signal number when killed
    std::string output;  // standard output
};

// Runs `args` (no shell), feeding `input` on standard input and collecting standard output;
// standard error goes to the test's. Throws std::runtime_error when the program cannot be started.
CommandResult run_command(const std::vector<std::string>& args, const std::string& input = {});

}  // namespace virelle::tools_test
