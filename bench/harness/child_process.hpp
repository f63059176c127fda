// A program started by the harness, timed and reaped by it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace bench {

using Clock = std::chrono::steady_clock;

// How a finished child ended.
struct ChildExit {
    int status = 0;                 // raw wait status
    double wall_seconds = 0;        // from start() to the moment it was reaped
    double cpu_seconds = 0;         // the child's user and system time (ru_utime + ru_stime)
    long peak_rss_kib = 0;          // the child's peak resident set (ru_maxrss)
    bool exited_zero() const noexcept;
    std::string describe() const;   // "exit status 3", "signal 9", ...
};

struct ChildOptions {
    std::vector<std::pair<std::string, std::string>> environment;  // added to (or replacing in) ours
    std::string stdout_path = "/dev/null";  // created or truncated
    std::string stderr_path = "/dev/null";
    std::string stdin_path = "/dev/null";
};

// One child process. Its wall time starts right before it is spawned; waiting reaps it (wait4, which also gives
// its peak RSS). The destructor of a child still running kills it (SIGKILL) and reaps it, so no child outlives the
// harness's scope; it never throws.
class Child {
public:
    // Spawns argv[0] (looked up in PATH when it has no '/'). Throws std::runtime_error naming the program when it
    // cannot be started.
    Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const noexcept { return pid_; }
    Clock::time_point started() const noexcept { return started_; }
    const std::string& name() const noexcept { return name_; }

    // Waits until the child ends, at most `timeout`; std::nullopt when it is still running then.
    std::optional<ChildExit> wait_for(std::chrono::milliseconds timeout);
    // Waits for its end; throws std::runtime_error naming the program when it does not end within `timeout`
    // (it is then killed).
    ChildExit wait(std::chrono::milliseconds timeout);
    // True while it has not ended (does not reap).
    bool running();
    // Sends `signal` (no-op once reaped).
    void signal(int signal) noexcept;
    // Resident set size now, from /proc; throws when it cannot be read.
    long resident_kib() const;

private:
    std::string name_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
    Clock::time_point started_;
};

// Runs argv to its end and throws std::runtime_error (program, how it ended, where its output went) unless it
// exits with status 0 within `timeout`.
ChildExit run_checked(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      const ChildOptions& options = {});

double seconds_since(Clock::time_point start);

}  // namespace bench
