#include "tests/support/command.hpp"

#include <cerrno>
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

void make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& args, const std::string& input,
                          const std::map<std::string, std::string>& environment) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The child's environment is built here: between fork and exec only async-signal-safe calls.
    std::vector<std::string> env_entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!environment.contains(text.substr(0, text.find('=')))) env_entries.push_back(text);
    }
    for (const auto& [name, value] : environment) env_entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int in_fds[2];
    int out_fds[2];
    int err_fds[2];
    make_pipe(in_fds);
    make_pipe(out_fds);
    make_pipe(err_fds);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(in_fds[0], STDIN_FILENO);
        dup2(out_fds[1], STDOUT_FILENO);
        dup2(err_fds[1], STDERR_FILENO);
        execvpe(argv[0], argv.data(), envp.data());
        const char message[] = "run_command: exec failed\n";
        [[maybe_unused]] auto ignored = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }
    close(in_fds[0]);
    close(out_fds[1]);
    close(err_fds[1]);

    // Feed standard input and drain both outputs together so that no side blocks.
    signal(SIGPIPE, SIG_IGN);
    CommandResult result;
    int in_fd = in_fds[1];
    std::size_t written = 0;
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int read_fds[2] = {out_fds[0], err_fds[0]};
    std::string* sinks[2] = {&result.output, &result.errors};
    char buffer[4096];
    while (read_fds[0] >= 0 || read_fds[1] >= 0) {
        pollfd fds[3] = {{read_fds[0], POLLIN, 0}, {read_fds[1], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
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
    if (in_fd >= 0) close(in_fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace virelle::test_support
