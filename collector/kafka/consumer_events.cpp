#include "kafka/consumer_events.hpp"

#include "kafka/broker_reach.hpp"
#include "kafka/client_log_lines.hpp"

namespace virelle {

consumer_events::consumer_events(std::string topic_, bool read_committed_, std::ostream& log_,
                                 kafka::ProblemLines* problems_)
    : topic(std::move(topic_)),
      read_committed(read_committed_),
      log(log_),
      own_problems(problems_ != nullptr ? nullptr : std::make_unique<kafka::ProblemLines>(log_, "collector: ")),
      problems(problems_ != nullptr ? *problems_ : *own_problems) {}

void consumer_events::event_cb(RdKafka::Event& event) {
  // Called from the client's C code, which an exception must not cross; a
  // line or a reading lost for want of memory is all that can go wrong.
  try {
    handle(event);
  } catch (...) {
  }
}

void consumer_events::handle(RdKafka::Event& event) {
  switch (event.type()) {
    case RdKafka::Event::EVENT_STATS: {
      // A document that cannot be read leaves the last readings in place.
      auto lags = read_partition_lags(event.str(), topic, read_committed);
      const auto up = read_broker_up(event.str());
      const std::lock_guard lock(mutex);
      if (lags) latest = std::move(lags);
      if (up) broker_reach.broker_up = up;
      return;
    }
    case RdKafka::Event::EVENT_LOG:
      if (event.severity() <= RdKafka::Event::EVENT_SEVERITY_WARNING) report_problem(event.str());
      else write_line(static_cast<int>(event.severity()), event.fac(), event.str());
      return;
    case RdKafka::Event::EVENT_ERROR:
      if (event.err() == RdKafka::ERR__ALL_BROKERS_DOWN) return;
      report_problem(event.str().empty() ? RdKafka::err2str(event.err()) : event.str());
      return;
    default:
      return;  // throttling: the client does not write it either
  }
}

void consumer_events::setClientName(const std::string& name) {
  const std::lock_guard lock(mutex);
  client_name = name;
}

void consumer_events::setBrokers(const std::string& brokers_) {
  const std::lock_guard lock(mutex);
  brokers = brokers_;
}

std::optional<partition_lags> consumer_events::takeLags() {
  const std::lock_guard lock(mutex);
  std::optional<partition_lags> taken = std::move(latest);
  latest.reset();
  return taken;
}

consumer_events::reach consumer_events::brokerReach() const {
  const std::lock_guard lock(mutex);
  return broker_reach;
}

void consumer_events::write_line(int level, const std::string& facility, const std::string& text) {
  const std::lock_guard lock(mutex);
  const std::string line = client_log_line(level, facility, client_name, text);
  // One write, so that the line does not mix with those of other threads.
  log.write(line.data(), static_cast<std::streamsize>(line.size()));
  log.flush();
}

void consumer_events::report_problem(const std::string& text) {
  kafka::ClientProblem problem;
  {
    const std::lock_guard lock(mutex);
    problem = kafka::client_problem(text, brokers);
    broker_reach.last_problem = problem;
    broker_reach.problem_at = clock::now();
  }
  problems.report(problem);
}

}  // namespace virelle
