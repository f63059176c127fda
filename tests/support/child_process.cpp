/*
 * Starts a program with fork and execve, sends its standard output and error to two temporary
 * files, and lets a test signal it, wait for it and read those files meanwhile. The constructor
 * builds the arguments and environment before forking. Every wait works on the shared `status`,
 * which stays empty until the child has been reaped and then holds its result. The destructor uses
 * it to decide whether there is still a process to kill.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace virelle::test_support {

namespace {

// The process id separates test processes and the atomic counter separates calls, so in process
// 4242 the first object gets child-process-4242-0.out and child-process-4242-1.err.
std::string capture_path(const char* stream) {
  static std::atomic<int> counter{0};
  return (std::filesystem::temp_directory_path() / ("child-process-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter++) + "." + stream))
      .string();
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Exit code 3 gives 3, and death by SIGKILL (9) gives 137.
int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment)
    : out_path(capture_path("out")), err_path(capture_path("err")) {
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer to the strings' own buffers, so `args` must not change until execve has
  // used them.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // For "PATH=/bin" the name compared is "PATH". Overridden names are skipped here so that none
    // appears twice; removed ones are simply not added back below.
    if (!environment.contains(text.substr(0, text.find('=')))) env_entries.push_back(text);
  }
  for (const auto& [name, value] : environment) {
    if (value) env_entries.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd < 0 || err_fd < 0) throw std::runtime_error("opening capture files: " + std::string(std::strerror(errno)));
  // Taken before the fork: if the parent dies before prctl takes effect, no death signal comes,
  // and the child notices by its changed parent id.
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Saved because close may overwrite errno.
  const int fork_errno = errno;
  ::close(out_fd);
  ::close(err_fd);
  if (pid < 0) throw std::runtime_error("starting " + program + ": " + std::strerror(fork_errno));
}

ChildProcess::~ChildProcess() {
  // A set `status` means the child is reaped and its id may belong to another process.
  if (!status && pid > 0) {
    ::kill(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ignored;
  std::filesystem::remove(out_path, ignored);
  std::filesystem::remove(err_path, ignored);
}

void ChildProcess::signal(int signal_number) const { ::kill(pid, signal_number); }

bool ChildProcess::running() { return !waitFor(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds deadline) {
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  // A reaped child cannot be waited for again, so later calls return the stored result.
  while (!status) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      status = decode_status(raw);
      break;
    }
    if (done < 0 && errno != EINTR) throw std::runtime_error("waiting for the child: " + std::string(std::strerror(errno)));
    // Checked after waitpid, so a zero deadline still polls once.
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

bool ChildProcess::stopAndWait(std::chrono::milliseconds deadline) {
  signal(SIGSTOP);
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  while (!status) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG | WUNTRACED);
    if (done == pid) {
      // A stop leaves `status` empty, as the child still exists and can be continued.
      if (WIFSTOPPED(raw)) return true;
      status = decode_status(raw);
      break;
    }
    if (done < 0 && errno != EINTR) throw std::runtime_error("waiting for the child: " + std::string(std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Usable while the child runs, but shows only what it has already written out.
std::string ChildProcess::standardOutput() const { return read_file(out_path); }
std::string ChildProcess::standardError() const { return read_file(err_path); }

}  // namespace virelle::test_support
