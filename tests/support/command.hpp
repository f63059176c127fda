// Running programs from tests: helper programs (kcat, synth, scripts) and the project's own programs.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace virelle::test_support {

struct CommandResult {
    int status = -1;     // exit status, 128 + signal number when killed
    std::string output;  // standard output
    std::string errors;  // standard error
};

struct CommandOptions {
    std::string input;  // fed on standard input, which is then closed
    // Changes to the test's environment: a value sets the variable, std::nullopt removes it.
    std::map<std::string, std::optional<std::string>> environment;
    std::string working_dir;  // the folder the program runs in; empty: the test's
    // The program is killed (SIGKILL) when it runs longer; `errors` then ends with a line that says so.
    std::chrono::milliseconds timeout = std::chrono::minutes(10);
};

// Runs `args` (no shell; a program named without a '/' is looked up in PATH) to its end, collecting standard
// output and standard error. Throws std::runtime_error when the pipes or fork fail; a program that cannot be
// started ends with status 127.
CommandResult run_command(const std::vector<std::string>& args, const CommandOptions& options);

// The same, feeding `input` on standard input, with `environment` entries added to (or replacing those of) the
// test's environment.
CommandResult run_command(const std::vector<std::string>& args, const std::string& input = {},
                          const std::map<std::string, std::string>& environment = {});

}  // namespace virelle::test_support
