#include "kafka/consumer_events.hpp"

#include "kafka/client_log_lines.hpp"

namespace virelle {

consumer_events::consumer_events(std::string topic_, bool read_committed_, std::ostream& log_)
    : topic(std::move(topic_)), read_committed(read_committed_), log(log_) {}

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
      // A document that cannot be read leaves the last lags in place.
      auto lags = read_partition_lags(event.str(), topic, read_committed);
      if (!lags) return;
      const std::lock_guard lock(mutex);
      latest = std::move(lags);
      return;
    }
    case RdKafka::Event::EVENT_LOG:
      write_line(static_cast<int>(event.severity()), event.fac(), event.str());
      return;
    case RdKafka::Event::EVENT_ERROR: {
      // As the client logs an error when no handler takes it.
      std::string name;
      {
        const std::lock_guard lock(mutex);
        name = client_name;
      }
      std::string text = name + ": " + event.str();
      const std::string code = RdKafka::err2str(event.err());
      if (event.str().find(code) == std::string::npos) text += ": " + code;
      write_line(RdKafka::Event::EVENT_SEVERITY_ERROR, "ERROR", text);
      return;
    }
    default:
      return;  // throttling: the client does not write it either
  }
}

void consumer_events::setClientName(const std::string& name) {
  const std::lock_guard lock(mutex);
  client_name = name;
}

std::optional<partition_lags> consumer_events::takeLags() {
  const std::lock_guard lock(mutex);
  std::optional<partition_lags> taken = std::move(latest);
  latest.reset();
  return taken;
}

void consumer_events::write_line(int level, const std::string& facility, const std::string& text) {
  const std::lock_guard lock(mutex);
  const std::string line = client_log_line(level, facility, client_name, text);
  // One write, so that the line does not mix with those of other threads.
  log.write(line.data(), static_cast<std::streamsize>(line.size()));
  log.flush();
}

}  // namespace virelle
