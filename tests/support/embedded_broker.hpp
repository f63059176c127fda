// EmbeddedBroker: runs build/bin/embedded-broker as a child process for the lifetime of the object.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace virelle::test_support {

class EmbeddedBroker {
public:
    // Starts the broker with `topics` created with `partitions` partitions each, and waits (at most
    // `startup_timeout`) for the bootstrap address it prints. Throws std::runtime_error when the
    // program cannot be started, exits early or prints nothing in time.
    // The child is sent SIGTERM if the thread that created it ends (Linux parent-death signal),
    // so a crashed test leaves no broker behind.
    explicit EmbeddedBroker(std::vector<std::string> topics = {}, int partitions = 1,
                            std::chrono::milliseconds startup_timeout = std::chrono::seconds(10));
    ~EmbeddedBroker();

    EmbeddedBroker(const EmbeddedBroker&) = delete;
    EmbeddedBroker& operator=(const EmbeddedBroker&) = delete;

    // "host:port" for bootstrap.servers / metadata.broker.list.
    const std::string& bootstrap() const noexcept { return bootstrap_; }

    // Process id of the broker, or -1 once stopped.
    pid_t pid() const noexcept { return pid_; }

    // Sends SIGTERM and waits for the process. Returns its exit status (128 + signal number when it
    // was killed by a signal); returns -1 if it was already stopped. The destructor calls it.
    int stop() noexcept;

    // Path of the embedded-broker program these helpers start.
    static std::string programPath();

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;  // read end of the child's standard output, kept open until stop()
    std::string bootstrap_;
};

}  // namespace virelle::test_support
