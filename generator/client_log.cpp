/*
 * Filters the client's events, turns each one kept into a problem, reports it and stores it under
 * a mutex, from which other threads take a copy.
 */
#include "generator/client_log.hpp"

#include <utility>

namespace virelle::kafka {

ClientLog::ClientLog(ProblemLines& lines, std::string brokers) : lines_(lines), brokers_(std::move(brokers)) {}

void ClientLog::event_cb(RdKafka::Event& event) {
  // Never throws into the client: a line that cannot be written is lost.
  try {
    switch (event.type()) {
      case RdKafka::Event::EVENT_ERROR:
        if (event.err() == RdKafka::ERR__ALL_BROKERS_DOWN) return;
        break;
      case RdKafka::Event::EVENT_LOG:
        // Severities follow syslog, where a larger number is less serious.
        if (event.severity() > RdKafka::Event::EVENT_SEVERITY_WARNING) return;
        break;
      default:
        return;
    }
    const std::string text = event.str().empty() ? RdKafka::err2str(event.err()) : event.str();
    ClientProblem problem = client_problem(text, brokers_);
    // Reported before the move below takes its contents, and outside the lock, so that a caller of
    // last_problem() does not wait for the report.
    lines_.report(problem);
    const std::scoped_lock lock(mutex_);
    last_problem_ = std::move(problem);
  } catch (...) {
  }
}

std::optional<ClientProblem> ClientLog::last_problem() const {
  const std::scoped_lock lock(mutex_);
  return last_problem_;
}

}  // namespace virelle::kafka
