#pragma once
// The generator's hook into its Kafka client's events: problems become concise lines (text/client_problem.hpp),
// and the last one is kept for the progress line.

#include <mutex>
#include <optional>
#include <string>

#include <librdkafka/rdkafkacpp.h>

#include "text/client_problem.hpp"

namespace virelle::kafka {

// The client's event callback: its errors and its log lines of severity warning or worse go to a ProblemLines
// (the notices and debug lines are dropped). "All broker connections are down" adds nothing to the connection
// failures that cause it and is dropped too.
class ClientLog : public RdKafka::EventCb {
 public:
  // `lines` must outlive every client that uses this callback; `brokers` is the configured broker list.
  ClientLog(ProblemLines& lines, std::string brokers);

  void event_cb(RdKafka::Event& event) override;

  // The last problem the client reported (written or not), or nothing while it has reported none: what a progress
  // line names when no tweet has been delivered. Safe to call from any thread.
  std::optional<ClientProblem> last_problem() const;

 private:
  ProblemLines& lines_;
  std::string brokers_;
  mutable std::mutex mutex_;
  std::optional<ClientProblem> last_problem_;
};

}  // namespace virelle::kafka
