/*
 * Runs a child process with its standard input and output on pipes and gathers what it prints.
 * run_command forks, lets one poll loop both write the input and read the output, then reaps the
 * child and turns its wait status into a number. The loop normally ends at end of output, not when
 * the input is used up.
 */
#include "tests/tools/command.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace virelle::tools_test {

CommandResult run_command(const std::vector<std::string>& args, const std::string& input) {
    // execvp wants writable strings; argv points into copy, which must stay unchanged from here
    // on.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in_fds[2];
    int out_fds[2];
    // O_CLOEXEC keeps the child from holding the write end of its own input, which would hide the
    // end of input from it; the dup2 copies stay open.
    if (pipe2(in_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    if (pipe2(out_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(in_fds[0], STDIN_FILENO);
        dup2(out_fds[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in_fds[0]);
    close(out_fds[1]);

    // Feed standard input and drain standard output together so neither side blocks.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int in_fd = in_fds[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    CommandResult result;
    char buffer[4096];
    for (bool open = true; open;) {
        pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, in_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_fd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // A failed write, such as to a child that stopped reading, ends only the input; output
            // is still collected.
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(out_fds[0], buffer, sizeof buffer);
            if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) open = false;
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace virelle::tools_test
