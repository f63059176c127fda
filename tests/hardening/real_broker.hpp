// A real Kafka broker of a test's own (scripts/kafka on ports of its own), which the test can stop and
// start again with its storage kept, as a broker restart does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace virelle::hardening {

class RealBroker {
 public:
  // Picks two free ports (client and controller) on 127.0.0.1; `state_dir` holds the broker's
  // configuration, data and log. Nothing is started yet.
  explicit RealBroker(std::string state_dir);
  RealBroker(const RealBroker&) = delete;
  RealBroker& operator=(const RealBroker&) = delete;
  // Stops the broker if it runs; never throws.
  ~RealBroker();

  // "127.0.0.1:<port>", also while the broker is down.
  const std::string& bootstrap() const noexcept { return bootstrap_; }

  // Starts a broker on fresh storage (scripts/kafka start) and waits until it answers.
  // Throws std::runtime_error with the script's output when it fails.
  void start();

  // Stops the broker (a controlled shutdown, as scripts/kafka stop does); its storage stays.
  void stop();

  // Starts the stopped broker again on the storage it left, with the command line that
  // scripts/kafka gave it (the script itself always formats fresh storage), and waits until it
  // answers. Throws std::runtime_error when it does not within 120 s.
  void start_again();

 private:
  void wait_until_it_answers();

  std::string state_dir_;
  std::string port_, controller_port_;
  std::string bootstrap_;
  std::vector<std::string> command_line_;  // the broker's java command line, program path first
  bool script_broker_running_ = false;
  std::optional<test_support::ChildProcess> relaunched_;
};

}  // namespace virelle::hardening
