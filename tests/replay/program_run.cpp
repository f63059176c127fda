/*
 * Starts a child process with prepared arguments and environment, sends its output streams to two
 * temporary files and polls until it ends or its time is up. The parent reads the files back only
 * after the child has been reaped, so the result holds what the child wrote up to its end. The
 * files are removed when the call returns or throws.
 */
#include "program_run.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace virelle::replay_test {

namespace {

// A temporary file that the child writes to and the parent reads back.
class CaptureFile {
 public:
  CaptureFile() {
    char pattern[] = "/tmp/replay-capture-XXXXXX";
    fd_ = ::mkstemp(pattern);
    if (fd_ < 0) throw std::runtime_error(std::string("cannot create a capture file: ") + std::strerror(errno));
    // mkstemp has replaced the X's in place by now, so this is the real file name.
    path_ = pattern;
  }
  ~CaptureFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same path a second time.
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  int fd() const noexcept { return fd_; }
  std::string contents() const {
    // Opening by path gives a fresh offset at 0; fd_ shares its offset with the child's writes.
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& environment,
                          std::chrono::seconds timeout) {
  // Everything the child needs is prepared before fork: between fork and exec only async-signal-safe calls.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, which must not grow or change from here until execve.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    const auto name = variable.substr(0, variable.find('='));
    // Overridden names are left out here whether set or removed, so a set variable appears once.
    if (environment.count(name) == 0) env_text.push_back(variable);
  }
  for (const auto& [name, value] : environment) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Created before fork so that the child inherits the descriptors. Unlike a pipe, a file cannot
  // fill up and block the child while the parent only polls.
  CaptureFile out, err;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    ::dup2(out.fd(), STDOUT_FILENO);
    ::dup2(err.fd(), STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool killed = false;
  for (;;) {
    // WNOHANG returns 0 while the child runs. After a kill the loop goes on, so that the child is
    // still reaped and status filled in.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  result.out = out.contents();
  result.err = err.contents();
  if (killed) result.err += "\n[killed after " + std::to_string(timeout.count()) + " s]";
  return result;
}

}  // namespace virelle::replay_test
