// Collects the changes to the processors' state and writes them as state
// records (state_codec.hpp) into the open transaction, at its commit or
// earlier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tweetCascade.hpp"

namespace virelle {

// Changes are coalesced: a cascade extended k times between two flushes costs
// one segment of its k new events, O(k) bytes, whatever its length. The
// journal never owns a cascade (the processors' heaps do): it is told of a
// retirement before the cascade is destroyed.
class state_journal {
 public:
  // Receives one record: the input partition whose state it belongs to, the
  // key, and the value (null for a tombstone).
  using record_writer = std::function<void(std::int32_t partition, const std::string& key, const std::string* value)>;

  // `observations`: the configured windows, in order, repeats kept.
  explicit state_journal(const std::vector<double>& observations);

  state_journal(const state_journal&) = delete;
  state_journal& operator=(const state_journal&) = delete;

  // Told by the processors (SourceProcessor.hpp).
  void created(std::int32_t partition, std::int32_t source, const tweetCascade& cascade);
  void extended(const tweetCascade& cascade);
  void partialPosted(const tweetCascade& cascade, double window);
  void retired(const tweetCascade& cascade);
  void forgotten(std::int32_t partition, std::int32_t source, const std::string& cid);

  // A cascade rebuilt from the state topic: everything about it is saved, in
  // `legacy_chunks` chunks of the earlier form followed by segments starting
  // at `segment_starts` (ascending). `due_partials` per distinct window, in the
  // order of distinctWindows().
  void restored(std::int32_t partition, std::int32_t source, const tweetCascade& cascade,
                std::vector<std::uint32_t> due_partials, std::uint32_t legacy_chunks = 0,
                std::vector<std::uint32_t> segment_starts = {});

  // Room for `cascades` more live cascades, told of by restored() or created().
  void reserve(std::size_t cascades) { live.reserve(live.size() + cascades); }

  // The state of `partition` will reflect every input event before
  // `next_offset` once the changes told so far are written: the next flush
  // writes that checkpoint, after the partition's other records.
  void checkpoint(std::int32_t partition, std::int64_t next_offset);

  // Writes every change since the last flush, in an order that leaves each
  // key with its current value; afterwards nothing is pending. May be called
  // any number of times within a transaction. Throws std::length_error for a
  // cascade of more than 2^32 - 1 events, whose segments could not be
  // numbered.
  void flush(const record_writer& write);

  // Forgets the cascades of `partition` (their processors are dropped) and
  // any change of it not yet written.
  void dropPartition(std::int32_t partition);
  // Forgets everything (the state is about to be rebuilt).
  void clear();

  bool hasChanges() const noexcept { return !dirty.empty() || !key_changes.empty() || !checkpoints.empty(); }
  // How many cascades and keys have changes not yet written.
  std::size_t pendingChanges() const noexcept { return dirty.size() + key_changes.size(); }
  const std::vector<double>& distinctWindows() const noexcept { return windows; }

 private:
  struct live_entry {
    std::int32_t partition = 0;
    std::int32_t source = 0;
    std::vector<std::uint32_t> due;  // per distinct window
    std::size_t saved_events = 0;    // events already written
    std::uint32_t legacy_chunks = 0;  // chunks of the earlier form holding the first saved events
    std::vector<std::uint32_t> segment_starts;  // first event of each segment written, ascending
    bool header_dirty = false;
    bool events_dirty = false;
  };
  // A key that stopped naming a live cascade.
  struct key_change {
    std::int32_t partition = 0;
    std::int32_t source = 0;
    std::string cid;
    bool retired = false;         // true: retired marker; false: tombstone (key forgotten)
    std::uint64_t seq = 0;        // retired: the cascade whose events are removed
    std::uint32_t legacy_chunks = 0;            // retired: its chunks of the earlier form
    std::vector<std::uint32_t> segment_starts;  // retired: its segments
  };

  void mark_dirty(const tweetCascade& cascade, live_entry& entry);
  void write_live(const tweetCascade& cascade, live_entry& entry, const record_writer& write);

  std::vector<double> windows;                 // distinct, in order of first appearance
  std::vector<std::uint32_t> occurrences;      // how often each distinct window is listed
  std::unordered_map<const tweetCascade*, live_entry> live;
  std::vector<const tweetCascade*> dirty;      // live cascades changed since the last flush
  std::vector<key_change> key_changes;         // in the order they happened
  std::map<std::int32_t, std::int64_t> checkpoints;  // per input partition, to write at the next flush
};

}  // namespace virelle
