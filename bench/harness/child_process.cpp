/*
 * Starts a program, times it and collects its exit status, CPU time and peak memory. A Child turns
 * from running to reaped once, when wait_for has collected its status; wait adds a kill on
 * timeout, and run_checked turns start, wait and status check into one call. A process descriptor
 * beside the pid makes waiting with a timeout possible through poll. Signals are sent only while
 * `reaped_` is false, because the system may give the pid of a reaped process to another one.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "cpu_time.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace bench {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The parent's environment with `overrides` added or replacing same-named entries.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        // The "=" belongs to the comparison: overriding "PATH" drops "PATH=/bin" but keeps
        // "PATH_EXTRA=1".
        for (const auto& [name, value] : overrides) replaced = replaced || text.starts_with(name + "=");
        if (!replaced) entries.push_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

// Owns the list of redirections for one spawn. It cannot be copied, since two objects would then
// destroy the same list.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    // Only records the redirection. The file is opened in the child during the spawn, so a path
    // that cannot be opened does not fail here. The mode 0644 matters only when O_CREAT makes a
    // new file.
    void open(int fd, const std::string& path, int flags) {
        if (posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0644) != 0)
            throw std::runtime_error("cannot redirect to \"" + path + "\"");
    }
    const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

bool ChildExit::exited_zero() const noexcept { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The exit code and the signal share one number, so the macros have to tell the cases apart first.
// On Linux a status of 768 (3 times 256) reads "exit status 3", and 9 is a death by signal 9.
std::string ChildExit::describe() const {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "wait status " + std::to_string(status);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An empty argv throws std::out_of_range from at(0), before anything is started.
Child::Child(const std::vector<std::string>& argv, const ChildOptions& options) : name_(argv.at(0)) {
    SpawnActions actions;
    actions.open(STDIN_FILENO, options.stdin_path, O_RDONLY);
    actions.open(STDOUT_FILENO, options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
    actions.open(STDERR_FILENO, options.stderr_path, O_WRONLY | O_CREAT | O_TRUNC);

    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Needs a name of its own: `env` merely points into these strings, so they must live until
    // posix_spawnp has returned.
    const auto env_entries = child_environment(options.environment);
    std::vector<char*> env;
    for (const auto& entry : env_entries) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    started_ = Clock::now();
    const int error = posix_spawnp(&pid_, name_.c_str(), actions.get(), nullptr, args.data(), env.data());
    if (error != 0) throw std::runtime_error("cannot start \"" + name_ + "\": " + errno_text(error));
    // A descriptor on the process lets us wait for its end with a timeout, without polling.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // killed and reaped right here. errno is saved first because those calls may overwrite it.
    if (pidfd_ < 0) {
        const int open_error = errno;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
        throw std::runtime_error("cannot watch \"" + name_ + "\" (pidfd_open): " + errno_text(open_error));
    }
}

Child::~Child() {
    // SIGKILL cannot be caught or ignored, and the waitpid after it keeps the child from staying
    // behind as a zombie.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

// Works in two steps: poll on the descriptor, which turns readable when the process ends, then
// wait4 to reap it. After std::nullopt it may be called again; after a result it throws
// std::logic_error.
std::optional<ChildExit> Child::wait_for(std::chrono::milliseconds timeout) {
    if (reaped_) throw std::logic_error("\"" + name_ + "\" was already waited for");
    pollfd fd{pidfd_, POLLIN, 0};
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Worked out anew after each interruption, so signals do not stretch the timeout. The
        // clamp is needed because poll takes a negative timeout as "wait forever": 3 ms past the
        // deadline must become 0, not -3.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw std::runtime_error("waiting for \"" + name_ + "\": " + errno_text(errno));
        if (ready == 0) return std::nullopt;
        break;
    }
    ChildExit result;
    rusage usage{};
    pid_t got = -1;
    // The process has already ended, so this does not wait for long. Unlike getrusage with
    // RUSAGE_CHILDREN, wait4 reports the usage of this child and not of all those reaped so far.
    do got = ::wait4(pid_, &result.status, 0, &usage);
    while (got < 0 && errno == EINTR);
    if (got != pid_) throw std::runtime_error("reaping \"" + name_ + "\": " + errno_text(errno));
    result.wall_seconds = seconds_since(started_);
    result.peak_rss_kib = usage.ru_maxrss;
    result.cpu_seconds = cpu_seconds_of(usage);
    reaped_ = true;
    return result;
}

ChildExit Child::wait(std::chrono::milliseconds timeout) {
    if (auto result = wait_for(timeout)) return *result;
    signal(SIGKILL);
    // Reaps the killed child and drops its result. If it has not ended after 10 s either, the
    // destructor kills and reaps it once more.
    wait_for(std::chrono::seconds(10));
    throw std::runtime_error("\"" + name_ + "\" did not end within " + std::to_string(timeout.count() / 1000) + " s");
}

bool Child::running() {
    if (reaped_) return false;
    pollfd fd{pidfd_, POLLIN, 0};
    // Poll returns 0 when the descriptor has nothing to report, meaning the process still runs.
    // The exit stays uncollected, so wait_for can still fetch it.
    return ::poll(&fd, 1, 0) == 0;
}

void Child::signal(int signal) noexcept {
    if (!reaped_) ::kill(pid_, signal);
}

// Reads the first word of each line and skips the rest until the wanted one: "VmRSS: 5120 kB"
// gives 5120. A process that has ended but is not yet reaped has no such line, which leads to the
// throw.
long Child::resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string field;
    while (status >> field) {
        if (field == "VmRSS:") {
            long kib = 0;
            if (status >> kib) return kib;
            break;
        }
        status.ignore(1 << 16, '\n');
    }
    throw std::runtime_error("cannot read the resident set of \"" + name_ + "\" (pid " + std::to_string(pid_) + ")");
}

ChildExit run_checked(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      const ChildOptions& options) {
    Child child(argv, options);
    const ChildExit result = child.wait(timeout);
    if (!result.exited_zero()) {
        std::string where;
        // Points to the log only when the caller kept the error output.
        if (options.stderr_path != "/dev/null") where = " (see " + options.stderr_path + ")";
        throw std::runtime_error("\"" + argv.at(0) + "\" ended with " + result.describe() + where);
    }
    return result;
}

}  // namespace bench
