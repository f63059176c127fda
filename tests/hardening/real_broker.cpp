/*
 * Runs a Kafka broker for a test by two launch paths. The first start goes through the script,
 * after which the broker's own command line is read from /proc and kept; a restart replays that
 * line as a direct child process, which leaves the storage unformatted. script_broker_running_ and
 * relaunched_ record which launch is live, and stop() ends what they show. The calls must run
 * start, stop, start_again, since a restart needs the kept command line and refuses while either
 * launch is recorded.
 */
#include "tests/hardening/real_broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/command.hpp"

namespace virelle::hardening {

namespace {

const std::string kafka_script = std::string(VIRELLE_SOURCE_DIR) + "/scripts/kafka";

// A socket bound to 127.0.0.1:`port` (0: any free port); -1 when the port is taken.
int bind_port(int port) {
  // Close-on-exec keeps the socket out of programs the test runs meanwhile; an inherited copy
  // would hold the port after this process closes its own.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// After a bind to port 0 only the kernel knows the number it picked, so it is asked back here and
// turned to host byte order.
int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A port p such that p and p + 1 are both free now.
int free_port_pair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int first = bind_port(0);
    if (first < 0) continue;
    const int port = bound_port(first);
    // If the kernel gave 41000, 41001 is tried while 41000 is still held. Port 65535 has no
    // successor, so that attempt counts as failed and another port is drawn.
    const int second = port < 65535 ? bind_port(port + 1) : -1;
    ::close(first);
    if (second >= 0) {
      ::close(second);
      return port;
    }
  }
  throw std::runtime_error("no two consecutive free ports on 127.0.0.1");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The command line of process `pid`, its program given as the absolute path of its executable.
std::vector<std::string> command_line_of(const std::string& pid) {
  // The kernel ends each argument with a NUL: "java\0-version\0" gives "java" and "-version", and
  // the loop then ends with from at the size of the text.
  const std::string raw = read_file("/proc/" + pid + "/cmdline");
  std::vector<std::string> args;
  std::string::size_type from = 0;
  while (from < raw.size()) {
    const auto end = raw.find('\0', from);
    args.push_back(raw.substr(from, end - from));
    // A last argument without its NUL has already been taken whole, because substr cuts an
    // overlong count at the end of the text.
    if (end == std::string::npos) break;
    from = end + 1;
  }
  if (args.empty()) throw std::runtime_error("cannot read the command line of the broker (pid " + pid + ")");
  // The first argument may be a bare name that was found through PATH; the exe link names the file
  // that really runs, so a restart does not depend on PATH.
  args.front() = std::filesystem::read_symlink("/proc/" + pid + "/exe").string();
  return args;
}

}  // namespace

RealBroker::RealBroker(std::string state_dir) : state_dir_(std::move(state_dir)) {
  const int port = free_port_pair();
  port_ = std::to_string(port);
  controller_port_ = std::to_string(port + 1);
  bootstrap_ = "127.0.0.1:" + port_;
}

RealBroker::~RealBroker() {
  try {
    stop();
  } catch (...) {
    // A broker left over is reported by nothing here; the child one dies with the test anyway.
  }
}

void RealBroker::start() {
  const std::map<std::string, std::string> environment{{"VIRELLE_KAFKA_PORT", port_},
                                                       {"VIRELLE_KAFKA_CONTROLLER_PORT", controller_port_},
                                                       {"VIRELLE_KAFKA_DIR", state_dir_}};
  const auto started = test_support::run_command({kafka_script, "start"}, "", environment);
  if (started.status != 0)
    throw std::runtime_error("scripts/kafka start failed (status " + std::to_string(started.status) +
                             "): " + started.errors);
  // Set before the pid and the command line are read: if either step throws, the destructor still
  // knows that there is a broker to stop.
  script_broker_running_ = true;
  std::string pid = read_file(state_dir_ + "/broker.pid");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  // Has to happen while the broker runs, as its /proc entry goes away with the process.
  command_line_ = command_line_of(pid);
}

void RealBroker::stop() {
  if (relaunched_) {
    relaunched_->signal(SIGTERM);
    // SIGTERM gives the broker up to 90 s to shut down in order, and only then is it killed. The
    // wait after that lets the killed process end before the object is dropped.
    if (!relaunched_->waitFor(std::chrono::seconds(90))) relaunched_->signal(SIGKILL);
    relaunched_->waitFor(std::chrono::seconds(30));
    relaunched_.reset();
  }
  if (script_broker_running_) {
    const std::map<std::string, std::string> environment{{"VIRELLE_KAFKA_PORT", port_},
                                                         {"VIRELLE_KAFKA_CONTROLLER_PORT", controller_port_},
                                                         {"VIRELLE_KAFKA_DIR", state_dir_}};
    const auto stopped = test_support::run_command({kafka_script, "stop"}, "", environment);
    if (stopped.status != 0) throw std::runtime_error("scripts/kafka stop failed: " + stopped.errors);
    // Reached only when the script succeeded; after a failure the flag stays set, so a later
    // stop() tries again.
    script_broker_running_ = false;
  }
}

void RealBroker::start_again() {
  if (command_line_.empty()) throw std::runtime_error("start_again: the broker was never started");
  if (relaunched_ || script_broker_running_) throw std::runtime_error("start_again: the broker still runs");
  const std::vector<std::string> arguments(command_line_.begin() + 1, command_line_.end());
  relaunched_.emplace(command_line_.front(), arguments);
  wait_until_it_answers();
}

void RealBroker::wait_until_it_answers() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const auto listing = test_support::run_command({"kcat", "-b", bootstrap_, "-L", "-m", "2"});
    if (listing.status == 0 && listing.output.find("broker 1 at") != std::string::npos) return;
    // Looked at in each turn, so a broker that dies early fails at once with its own output
    // instead of using up the 120 s.
    if (relaunched_ && !relaunched_->running())
      throw std::runtime_error("the broker ended while starting again: " + relaunched_->standardOutput() +
                               relaunched_->standardError());
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("the broker did not answer on " + bootstrap_ + " within 120 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace virelle::hardening
