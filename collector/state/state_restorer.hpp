// Reads partitions of the state topic back and rebuilds their processors,
// a step at a time, so that a loop can go on serving the group meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kafka/kafka_client.hpp"
#include "state/saved_state.hpp"

namespace virelle {

class processor_table;
class state_journal;

struct restored_partition {
  std::int32_t partition = 0;
  std::size_t cascades = 0;  // open cascades rebuilt
  std::size_t events = 0;    // their events
  std::size_t records = 0;   // state records read
  std::optional<std::int64_t> checkpoint;  // the next input offset the state did not reflect yet
};

// Reads like a plain topic reader: one consumer that only ever assigns
// partitions (it never joins a group), read_committed, large fetches, a
// prefetch queue that never makes the fetcher wait, messages taken in batches
// and decoded into each partition's state as they arrive.
//
// A partition is done when its end is reached and its checkpoint matches the
// offset that the group committed for its input partition:
//  - checkpoint == committed offset, or neither exists: the state goes with
//    the offsets; it is checked, rebuilt and returned by step();
//  - no checkpoint while the group committed an offset: accepted only when
//    the partition holds records of earlier collectors alone (they wrote no
//    checkpoints); otherwise as below;
//  - checkpoint below the committed offset (or missing): the state is behind,
//    the commit markers of its last transaction perhaps not written yet: the
//    reading goes on until it catches up, for at most `catch_up_limit`;
//  - checkpoint beyond the committed offset (or no committed offset): the
//    offsets were moved back by hand; refused at once.
// Never is a state older or newer than its offsets used.
class state_restorer {
 public:
  // `reader_options`: the client options of the reader (bootstrap servers,
  // security); `group` the input's consumer group, named in messages. Throws
  // kafka_error when the client cannot be made.
  state_restorer(const Configuration& reader_options, std::string topic, std::string group,
                 std::chrono::milliseconds catch_up_limit = std::chrono::seconds(60));
  ~state_restorer();

  state_restorer(const state_restorer&) = delete;
  state_restorer& operator=(const state_restorer&) = delete;

  // Starts reading the state of input partition `partition` from its
  // beginning; `committed_offset` is what the group committed for it, if
  // anything. Adding a partition being read starts it over.
  void add(std::int32_t partition, std::optional<std::int64_t> committed_offset);
  // Stops reading `partition` and forgets what was read of it.
  void remove(std::int32_t partition);

  // Reads what arrives within about `wait` (at least once, without waiting
  // when `wait` is 0), and what is queued already for up to 50 ms in all
  // (taking it costs no waiting), returning as soon as partitions are done:
  // each is checked, rebuilt into `processors` (telling `journal` what is
  // saved) and stops being read. Throws std::runtime_error naming the state
  // topic and partition for a record that cannot be read, a state that does
  // not go with the committed offset, and a partition of which nothing
  // arrives for `catch_up_limit`; kafka_error when the client fails for good.
  std::vector<restored_partition> step(processor_table& processors, state_journal& journal,
                                       std::chrono::milliseconds wait);

  // True when no partition is being read.
  bool idle() const noexcept { return reading.empty(); }

 private:
  using clock = std::chrono::steady_clock;
  struct partition_reading {
    partition_reading(std::int32_t partition, std::optional<std::int64_t> committed)
        : committed(committed), state(partition), last_progress(clock::now()) {}
    std::optional<std::int64_t> committed;
    saved_state_reader state;
    bool reserved = false;
    clock::time_point last_progress;
    std::optional<clock::time_point> behind_since;  // end reached, state behind the offsets
  };

  void look_up_leaders();
  void take(rd_kafka_message_t& message, processor_table& processors, state_journal& journal,
            std::vector<restored_partition>& done);
  // At the end of the partition: true when its state goes with its offsets.
  bool caught_up(std::int32_t partition, partition_reading& reading);
  restored_partition rebuild(std::int32_t partition, partition_reading& reading, processor_table& processors,
                             state_journal& journal);
  void stop_reading(std::int32_t partition);
  void check_patience() const;
  [[noreturn]] void fail(std::int32_t partition, const std::string& problem) const;

  std::string topic;
  std::string group;
  std::chrono::milliseconds catch_up_limit;
  ConsumerPtr consumer;
  TopicPtr topic_handle;         // keeps the state topic known to the client
  CPtr<rd_kafka_queue_t> queue;  // the consumer's queue, read in batches
  std::map<std::int32_t, partition_reading> reading;
  std::vector<rd_kafka_message_t*> batch;         // what one call takes off the queue
  std::vector<CPtr<rd_kafka_message_t>> owned;    // the same messages, released after each batch
};

// The client options that make a consumer read as state_restorer needs, to
// add to the file's consumer options.
Configuration state_reader_options();

}  // namespace virelle
