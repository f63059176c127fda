// The state topic of the exactly-once mode: made ready at start, read back
// when partitions are taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "collectorParams.hpp"
#include "kafka_client.hpp"
#include "processing_settings.hpp"

namespace virelle {

class processor_table;
class state_journal;

class state_store {
 public:
  // Clients are built from the file's consumer and producer options (its
  // security settings among them).
  state_store(const params::collector& config, const processing_settings& processing);

  // Creates the state topic when it is missing, compacted, with as many
  // partitions as the input topic. Throws std::runtime_error when the input
  // topic does not exist or the state topic has fewer partitions than it,
  // and kafka_error when the broker refuses.
  void prepare(std::chrono::milliseconds timeout);

  struct restored_partition {
    std::int32_t partition = 0;
    std::size_t cascades = 0;  // open cascades rebuilt
    std::size_t events = 0;    // their events
    std::size_t records = 0;   // state records read
  };

  // Reads the committed state records of `partitions` (read_committed, from
  // the beginning to the end) and rebuilds their processors in `processors`,
  // telling `journal` what is already saved. Throws std::runtime_error naming
  // the topic and partition for a record that cannot be read, and when the
  // end is not reached because nothing arrives for `idle_limit`.
  std::vector<restored_partition> restore(const std::vector<std::int32_t>& partitions, processor_table& processors,
                                          state_journal& journal,
                                          std::chrono::milliseconds idle_limit = std::chrono::seconds(60));

  const std::string& topic() const noexcept { return state_topic; }

 private:
  const params::collector& config;
  std::string state_topic;
  int replication_factor;
  Configuration admin_options;
  Configuration reader_options;
};

}  // namespace virelle
