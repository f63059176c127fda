/*
 * Forks and execs a broker program with its standard output redirected into a pipe, and takes the
 * first line read from it as the bootstrap address. The constructor returns with a running child
 * or throws with none left behind. Termination, reaping and closing happen in `stop()`, which both
 * a failed start and the destructor use; a `pid_` of -1 marks that nothing is left to stop.
 */
#include "tests/support/embedded_broker.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace virelle::test_support {

namespace {

std::string errno_text() { return std::strerror(errno); }

// Retries when a signal interrupts the wait, as the child would otherwise stay unreaped. Death by
// SIGTERM (15) gives 128 + 15 = 143, the number a shell would report.
int wait_for_exit(pid_t pid) noexcept {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads the first line the child writes to `fd`, waiting until `deadline`.
// Returns an empty string when the child closed its output first.
std::string read_first_line(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The rest is recomputed on each pass, so a slowly writing child cannot stretch the total
        // wait. The test also keeps a negative timeout, which means forever, away from poll.
        if (left.count() <= 0) throw std::runtime_error("embedded-broker printed no address in time");
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("waiting for embedded-broker's address failed: " + errno_text());
        }
        if (ready == 0) continue;
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("reading embedded-broker's output failed: " + errno_text());
        }
        // An unfinished line is dropped too, so the constructor takes this for an early exit.
        if (n == 0) return {};
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

std::string EmbeddedBroker::programPath() { return VIRELLE_EMBEDDED_BROKER_PATH; }

EmbeddedBroker::EmbeddedBroker(std::vector<std::string> topics, int partitions,
                               std::chrono::milliseconds startup_timeout) {
    const std::string program = programPath();
    std::vector<std::string> args{program, "--partitions", std::to_string(partitions)};
    args.insert(args.end(), topics.begin(), topics.end());
    std::vector<char*> argv;
    // Built before fork, since allocating in the child would not be async-signal-safe. The
    // pointers refer into `args`, which must stay unchanged until exec.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe for embedded-broker failed: " + errno_text());
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw std::runtime_error("fork for embedded-broker failed: " + errno_text());
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);  // the parent died before prctl took effect
        dup2(pipe_fds[1], STDOUT_FILENO);      // dup2 clears close-on-exec on the copy
        execv(argv[0], argv.data());
        const char message[] = "embedded-broker: exec failed\n";
        [[maybe_unused]] auto ignored = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }
    // While the parent held a write end, the child's exit would not show as end of file.
    close(pipe_fds[1]);
    pid_ = pid;
    stdout_fd_ = pipe_fds[0];
    try {
        bootstrap_ = read_first_line(stdout_fd_, std::chrono::steady_clock::now() + startup_timeout);
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        stop();
        throw;
    }
    if (bootstrap_.empty()) {
        const int status = stop();
        throw std::runtime_error("embedded-broker (" + program + ") exited with status " + std::to_string(status) +
                                 " before printing its address");
    }
}

EmbeddedBroker::~EmbeddedBroker() { stop(); }

int EmbeddedBroker::stop() noexcept {
    if (pid_ < 0) return -1;
    kill(pid_, SIGTERM);
    const int status = wait_for_exit(pid_);
    // Makes a second call return -1 instead of signalling a process id the system may have reused.
    pid_ = -1;
    if (stdout_fd_ >= 0) close(stdout_fd_);
    stdout_fd_ = -1;
    return status;
}

}  // namespace virelle::test_support
