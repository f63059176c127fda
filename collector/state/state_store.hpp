// The state topic of the exactly-once mode: made ready at start, read back
// when partitions are taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collectorParams.hpp"
#include "kafka/kafka_client.hpp"
#include "config/processing_settings.hpp"
#include "state/state_restorer.hpp"

namespace virelle {

class processor_table;
class state_journal;

class state_store {
 public:
  // Clients are built from the file's consumer and producer options (its
  // security settings among them).
  state_store(const params::collector& config, const processing_settings& processing);

  ~state_store();

  // Creates the state topic when it is missing, compacted, with as many
  // partitions as the input topic. Throws std::runtime_error when the input
  // topic does not exist, the state topic has fewer partitions than it or a
  // cleanup.policy other than exactly "compact" (a topic that deletes old
  // records loses the state of quiet cascades), and kafka_error when the
  // broker refuses.
  void prepare(std::chrono::milliseconds timeout);

  using restored_partition = virelle::restored_partition;

  // Input partitions and the offsets their group committed (none: nullopt).
  using committed_offsets = std::map<std::int32_t, std::optional<std::int64_t>>;

  // Reads the committed state records of `partitions` (read_committed, from
  // the beginning to the end) and rebuilds their processors in `processors`,
  // telling `journal` what is already saved, once each state goes with the
  // partition's committed offset (state_restorer). Throws std::runtime_error
  // naming the topic and partition for a record that cannot be read, a state
  // behind its offset after `catch_up_limit` or beyond it, and when the end is
  // not reached because nothing arrives for `catch_up_limit`.
  std::vector<restored_partition> restore(const committed_offsets& partitions, processor_table& processors,
                                          state_journal& journal,
                                          std::chrono::milliseconds catch_up_limit = std::chrono::seconds(60));

  // A restorer of this topic of its own, to read partitions a step at a time.
  std::unique_ptr<state_restorer> makeRestorer(
      std::chrono::milliseconds catch_up_limit = std::chrono::seconds(60)) const;

  const std::string& topic() const noexcept { return state_topic; }

 private:
  const params::collector& config;
  std::string state_topic;
  int replication_factor;
  Configuration admin_options;
  Configuration reader_options;
  std::unique_ptr<state_restorer> restorer;  // made at the first restore, kept for the next
  std::chrono::milliseconds restorer_limit{0};
};

}  // namespace virelle
