#pragma once
// Runs a program as a child process and collects its exit status and both outputs.

#include <string>
#include <vector>

namespace virelle::testing {

struct ProgramRun {
  int exit_status = -1;  // the status the program returned, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args` (argv[1] onwards; argv[0] is the program path) in the folder `working_dir`, with no
// standard input, and waits for it. Throws std::runtime_error when the child cannot be started.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_dir);

}  // namespace virelle::testing
