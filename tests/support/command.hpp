// Running helper programs (kcat, synth, scripts) from tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace virelle::test_support {

struct CommandResult {
    int status = -1;     // exit status, 128 + signal number when killed
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs `args` (no shell; the program is looked up in PATH), feeding `input` on standard input and
// collecting standard output and standard error. `environment` entries are added to (or replace
// those of) the test's environment. Throws std::runtime_error when the pipes or fork fail.
CommandResult run_command(const std::vector<std::string>& args, const std::string& input = {},
                          const std::map<std::string, std::string>& environment = {});

}  // namespace virelle::test_support
