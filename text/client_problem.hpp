#pragma once
// What the Kafka client reports about its brokers, reduced to concise lines: one per distinct problem, naming the
// broker, and the same problem at most once per interval however many clients meet it and however often. Both
// programs write these lines; the text is the same for both.

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace virelle::kafka {

// One problem as the client words it, split into the broker it concerns and what went wrong.
struct ClientProblem {
  std::string broker;  // "host:port", or the configured broker list when the text names no broker
  std::string what;    // the client's text without its thread tag, broker prefix and timing remark
  bool names_broker = true;
};

// Reads a client log or error text such as
//   "[thrd:127.0.0.1:9/bootstrap]: 127.0.0.1:9/bootstrap: Connect to ipv4#127.0.0.1:9 failed: Connection refused
//    (after 0ms in state CONNECT, 1 identical error(s) suppressed)"
// as broker "127.0.0.1:9" and what "Connect to ipv4#127.0.0.1:9 failed: Connection refused". A text that names no
// broker is taken whole, with `brokers` (the configured list) in place of the broker.
ClientProblem client_problem(std::string_view text, std::string_view brokers);

// Writes "<prefix>Kafka broker <broker>: <what>" lines ("<prefix>Kafka client for brokers <list>: <what>" for a
// problem that names no broker), each problem (broker and text) at most once per `interval`.
// Safe to call from any thread: the client reports from its own threads.
class ProblemLines {
 public:
  using Clock = std::chrono::steady_clock;

  ProblemLines(std::ostream& out, std::string prefix, std::chrono::seconds interval = std::chrono::seconds(10),
               std::function<Clock::time_point()> now = Clock::now);

  // Writes the line unless the same problem was written less than `interval` ago. Returns whether it wrote it.
  bool report(const ClientProblem& problem);

 private:
  std::ostream& out_;
  std::string prefix_;
  std::chrono::seconds interval_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point, std::less<>> last_written_;
};

}  // namespace virelle::kafka
