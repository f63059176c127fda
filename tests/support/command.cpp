/*
 * Runs a program to its end with three pipes for its standard streams and returns its status and
 * collected output. The overload taking a plain input string converts its arguments and calls the
 * other, which does the work. After the fork, the parent runs one poll loop that writes the input,
 * reads both outputs and enforces the timeout, then reaps the child. The loop ends when both
 * outputs have closed, not when the child exits.
 */
#include "tests/support/command.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace virelle::test_support {

namespace {

// Close-on-exec keeps the pipe ends out of the new program. Otherwise it would hold the write end
// of its own standard input and never see end of file there.
void make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& args, const std::string& input,
                          const std::map<std::string, std::string>& environment) {
    CommandOptions options;
    options.input = input;
    // Each value becomes a filled optional, so this overload can set variables but not remove
    // them.
    for (const auto& [name, value] : environment) options.environment[name] = value;
    return run_command(args, options);
}

CommandResult run_command(const std::vector<std::string>& args, const CommandOptions& options) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The child's environment is built here: between fork and exec only async-signal-safe calls.
    std::vector<std::string> env_entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Inherited entries whose name is in the options are dropped, which both removes variables
        // and prevents duplicates of those set below.
        if (!options.environment.contains(text.substr(0, text.find('=')))) env_entries.push_back(text);
    }
    for (const auto& [name, value] : options.environment) {
        if (value) env_entries.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (auto& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();

    int in_fds[2];
    int out_fds[2];
    int err_fds[2];
    make_pipe(in_fds);
    make_pipe(out_fds);
    make_pipe(err_fds);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so these three survive the exec.
        dup2(in_fds[0], STDIN_FILENO);
        dup2(out_fds[1], STDOUT_FILENO);
        dup2(err_fds[1], STDERR_FILENO);
        if (working_dir != nullptr && chdir(working_dir) != 0) {
            const char message[] = "run_command: cannot enter the working folder\n";
            [[maybe_unused]] auto ignored = write(STDERR_FILENO, message, sizeof message - 1);
            _exit(126);
        }
        // The PATH search uses this process's environment, not `envp`, so a PATH set in the
        // options does not affect which program is found.
        execvpe(argv[0], argv.data(), envp.data());
        const char message[] = "run_command: exec failed\n";
        [[maybe_unused]] auto ignored = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }
    // The parent must give up the child's ends: while it held a write end of an output pipe,
    // reading that pipe would never reach end of file.
    close(in_fds[0]);
    close(out_fds[1]);
    close(err_fds[1]);

    // Feed standard input and drain both outputs together so that no side blocks.
    signal(SIGPIPE, SIG_IGN);
    CommandResult result;
    const std::string& input = options.input;
    int in_fd = in_fds[1];
    std::size_t written = 0;
    // With nothing to send, closing at once lets the child read end of file immediately.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool killed = false;
    int read_fds[2] = {out_fds[0], err_fds[0]};
    std::string* sinks[2] = {&result.output, &result.errors};
    char buffer[4096];
    while (read_fds[0] >= 0 || read_fds[1] >= 0) {
        // A descriptor already closed is -1 here; poll skips negative entries and reports no
        // events for them.
        pollfd fds[3] = {{read_fds[0], POLLIN, 0}, {read_fds[1], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!killed && left <= std::chrono::milliseconds::zero()) {
            // Its outputs close once it is gone (unless a child of its own keeps them open).
            kill(pid, SIGKILL);
            killed = true;
        }
        // Waits are cut to at most a second, which also keeps the value within int: 2500 ms left
        // gives waits of about 1000, 1000 and 500 when nothing happens.
        const int wait_ms = killed ? 1000 : static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
        const int ready = poll(fds, 3, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // After the kill, one silent second ends the loop, so a surviving grandchild holding the
        // pipes quietly cannot keep it going.
        if (ready == 0 && killed) break;
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A failed write, as when the child has closed its input, drops the rest of the input
            // without failing the run.
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            // A hangup can arrive with data still in the pipe, so reading goes on until read
            // returns 0.
            if (read_fds[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(read_fds[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(read_fds[i]);
                read_fds[i] = -1;
            }
        }
    }
    for (const int fd : {in_fd, read_fds[0], read_fds[1]}) {
        if (fd >= 0) close(fd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Without WUNTRACED, waitpid reports only ended children, so what is not an exit is a signal:
    // SIGKILL gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (killed) {
        // Whole seconds only: a timeout of 1500 ms is reported as 1 s.
        result.errors += "\n[run_command: killed after " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count()) +
                         " s]\n";
    }
    return result;
}

}  // namespace virelle::test_support
