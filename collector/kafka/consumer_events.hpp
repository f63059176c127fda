// What the input consumer's client tells besides messages: its statistics,
// from which the lag per partition is read, and its log and error lines.
#pragma once

#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "kafka/kafka_client.hpp"
#include "kafka/partition_lag.hpp"

namespace virelle {

// Registered as the consumer's event callback. The client then hands its log
// and error lines to it instead of writing them itself, so they are written
// to `log` as the client writes them on its own (client_log_line):
//   %<level>|<seconds>.<milliseconds>|<facility>|<client name>| <text>
// Log lines come from the client's threads; statistics and errors from the
// thread that polls. Every member is safe to call from any thread.
class consumer_events : public RdKafka::EventCb {
 public:
  // `topic`: the consumer's topic; `read_committed`: whether the consumer
  // reads committed messages only (see read_partition_lags).
  consumer_events(std::string topic, bool read_committed, std::ostream& log);

  void event_cb(RdKafka::Event& event) override;

  // The client's name for its lines, once the client exists.
  void setClientName(const std::string& name);

  // The lags of the statistics that arrived since the last call, if any.
  std::optional<partition_lags> takeLags();

 private:
  void handle(RdKafka::Event& event);
  void write_line(int level, const std::string& facility, const std::string& text);

  const std::string topic;
  const bool read_committed;
  std::ostream& log;
  std::mutex mutex;
  std::string client_name = "rdkafka";
  std::optional<partition_lags> latest;
};

}  // namespace virelle
