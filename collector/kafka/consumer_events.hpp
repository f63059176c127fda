// What the input consumer's client tells besides messages: its statistics,
// from which the lag per partition and the reach of the brokers are read, and
// its log and error lines.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "text/client_problem.hpp"
#include "kafka/kafka_client.hpp"
#include "kafka/partition_lag.hpp"

namespace virelle {

// Registered as the consumer's event callback. The client then hands its log
// and error lines to it instead of writing them itself. Its problems (errors,
// and log lines of severity warning or worse) become concise lines naming
// the broker, "collector: Kafka broker <host:port>: <what>", each at most once
// per 10 s (kafka::ProblemLines); "all broker connections are down" adds
// nothing to the failures that cause it and is dropped. Its other lines, the
// notices and the debug lines that the debug option asks for, are written as
// the client writes them on its own (client_log_line):
//   %<level>|<seconds>.<milliseconds>|<facility>|<client name>| <text>
// Log lines come from the client's threads; statistics and errors from the
// thread that polls. Every member is safe to call from any thread.
class consumer_events : public RdKafka::EventCb {
 public:
  using clock = std::chrono::steady_clock;

  // `topic`: the consumer's topic; `read_committed`: whether the consumer
  // reads committed messages only (see read_partition_lags). Lines go to
  // `log`, the problems through `problems` when it is given (shared with the
  // other clients of the program, so that a problem they all meet is written
  // once), else through lines of its own on `log`.
  consumer_events(std::string topic, bool read_committed, std::ostream& log,
                  kafka::ProblemLines* problems = nullptr);

  void event_cb(RdKafka::Event& event) override;

  // The client's name for its lines, once the client exists.
  void setClientName(const std::string& name);
  // The configured broker list, named by the problems that name no broker.
  void setBrokers(const std::string& brokers);

  // The lags of the statistics that arrived since the last call, if any.
  std::optional<partition_lags> takeLags();

  // What the client told of its brokers: whether its last statistics showed a
  // connection up (nothing before the first), and its last problem, with when
  // it came.
  struct reach {
    std::optional<bool> broker_up;
    std::optional<kafka::ClientProblem> last_problem;
    clock::time_point problem_at;
  };
  reach brokerReach() const;

 private:
  void handle(RdKafka::Event& event);
  void write_line(int level, const std::string& facility, const std::string& text);
  void report_problem(const std::string& text);

  const std::string topic;
  const bool read_committed;
  std::ostream& log;
  std::unique_ptr<kafka::ProblemLines> own_problems;  // when none is given
  kafka::ProblemLines& problems;
  mutable std::mutex mutex;
  std::string client_name = "rdkafka";
  std::string brokers;
  std::optional<partition_lags> latest;
  reach broker_reach;
};

}  // namespace virelle
