/*
 * Tracks which cascades and keys have changed and turns them into state records when flushed.
 * Notifications only update the entry in `live` and its two dirty flags, or append to
 * `key_changes`; nothing is encoded until flush() runs. That call writes key changes, then the
 * dirty cascades through write_live(), then checkpoints. Entries are keyed by cascade address, so
 * a cascade must stay alive and unmoved until retired() or dropPartition() removes its entry.
 */
#include "state/state_journal.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "observation_windows.hpp"
#include "state/state_codec.hpp"

namespace virelle {

state_journal::state_journal(const std::vector<double>& observations) {
  distinct_windows distinct(observations);
  windows = std::move(distinct.windows);
  occurrences = std::move(distinct.occurrences);
}

// Queues a cascade at most once between flushes by testing both flags, so callers must call this
// before they set a flag; the other way round the cascade would never be queued.
void state_journal::mark_dirty(const tweetCascade& cascade, live_entry& entry) {
  if (!entry.header_dirty && !entry.events_dirty) dirty.push_back(&cascade);
}

// A new cascade owes one partial per listing of each window: with 600, 600 and 3600 configured,
// `due` starts as {2, 1}. Both flags are set so that the next flush writes the header and the
// first segment.
void state_journal::created(std::int32_t partition, std::int32_t source, const tweetCascade& cascade) {
  live_entry& entry = live[&cascade];
  entry = live_entry{partition, source, occurrences, 0, 0, {}, false, false};
  mark_dirty(cascade, entry);
  entry.header_dirty = entry.events_dirty = true;
}

// Takes no event count: write_live() finds the new events by comparing the cascade's length with
// `saved_events`.
void state_journal::extended(const tweetCascade& cascade) {
  const auto found = live.find(&cascade);
  if (found == live.end()) return;
  mark_dirty(cascade, found->second);
  found->second.events_dirty = true;
}

void state_journal::partialPosted(const tweetCascade& cascade, double window) {
  const auto found = live.find(&cascade);
  if (found == live.end()) return;
  // Windows are matched by exact double equality, so the caller must pass the configured value
  // itself, not a recomputed one.
  const auto at = std::find(windows.begin(), windows.end(), window);
  if (at == windows.end()) return;
  auto& due = found->second.due[static_cast<std::size_t>(at - windows.begin())];
  if (due > 0) --due;
  mark_dirty(cascade, found->second);
  found->second.header_dirty = true;
}

void state_journal::retired(const tweetCascade& cascade) {
  const auto found = live.find(&cascade);
  if (found == live.end()) return;
  live_entry& entry = found->second;
  // Copies what flush() needs, because the cascade may be gone by then. Only chunks and segments
  // already written are listed; events never flushed have no records to remove.
  key_changes.push_back({entry.partition, entry.source, cascade.cid, true, cascade.seq, entry.legacy_chunks,
                         std::move(entry.segment_starts)});
  // A pointer in `dirty` may outlive the cascade; flush() looks every one up
  // in `live` again, so a stale one finds nothing (or a newer cascade at the
  // same address, written once).
  live.erase(found);
}

void state_journal::forgotten(std::int32_t partition, std::int32_t source, const std::string& cid) {
  key_changes.push_back({partition, source, cid, false, 0, 0, {}});
}

void state_journal::restored(std::int32_t partition, std::int32_t source, const tweetCascade& cascade,
                             std::vector<std::uint32_t> due_partials, std::uint32_t legacy_chunks,
                             std::vector<std::uint32_t> segment_starts) {
  // Positions follow `windows`; a shorter list is padded with zeros, meaning nothing is due there.
  due_partials.resize(windows.size(), 0);
  // Counting every event as saved makes the next segment start right after the restored ones.
  live.insert_or_assign(&cascade, live_entry{partition, source, std::move(due_partials), cascade.times.size(),
                                             legacy_chunks, std::move(segment_starts), false, false});
}

void state_journal::checkpoint(std::int32_t partition, std::int64_t next_offset) {
  // A later offset replaces an unwritten one, so a flush writes one checkpoint per partition.
  checkpoints[partition] = next_offset;
}

void state_journal::write_live(const tweetCascade& cascade, live_entry& entry, const record_writer& write) {
  if (entry.header_dirty) {
    state_record::cascade_header header;
    header.seq = cascade.seq;
    header.msg = cascade.msg;
    header.info = cascade.info;
    for (std::size_t i = 0; i < windows.size(); ++i) header.due_partials.emplace_back(windows[i], entry.due[i]);
    const std::string value = state_record::live_value(header);
    write(entry.partition, state_record::id_key(entry.source, cascade.cid), &value);
  }
  const std::size_t events = cascade.times.size();
  // With 5 events saved and 8 present, the segment starts at 5 and holds 3, and `saved_events`
  // becomes 8. The flag alone is not enough: a cascade with no new events writes no segment.
  if (entry.events_dirty && events > entry.saved_events) {
    if (events > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("cascade \"" + cascade.cid + "\" of source " + std::to_string(entry.source) + " has " +
                              std::to_string(events) + " events, more than its saved state can number");
    // Only the events appended since the last write: the ones before are in
    // earlier segments, which stay as they are.
    const auto first = static_cast<std::uint32_t>(entry.saved_events);
    const std::string value = state_record::segment_value(cascade, first, events - first);
    write(entry.partition, state_record::segment_key(entry.source, cascade.cid, cascade.seq, first), &value);
    // Remembered so that retirement can write a tombstone for this segment's key.
    entry.segment_starts.push_back(first);
    entry.saved_events = events;
  }
  entry.header_dirty = entry.events_dirty = false;
}

void state_journal::flush(const record_writer& write) {
  const std::string retired = state_record::retired_value();
  for (const key_change& change : key_changes) {
    const std::string key = state_record::id_key(change.source, change.cid);
    write(change.partition, key, change.retired ? &retired : nullptr);
    // The retired cascade's events go, so that compaction removes them.
    for (std::uint32_t chunk = 0; chunk < change.legacy_chunks; ++chunk)
      write(change.partition, state_record::chunk_key(change.source, change.cid, change.seq, chunk), nullptr);
    for (const std::uint32_t first : change.segment_starts)
      write(change.partition, state_record::segment_key(change.source, change.cid, change.seq, first), nullptr);
  }
  key_changes.clear();
  // Live cascades last: a key retired, forgotten and taken by a new cascade
  // since the last flush ends up naming the new one.
  for (const tweetCascade* cascade : dirty) {
    // The pointer serves only as a lookup key until an entry is found, since it may dangle.
    const auto found = live.find(cascade);
    if (found != live.end()) write_live(*cascade, found->second, write);
  }
  dirty.clear();
  for (const auto& [partition, next_offset] : checkpoints) {
    const std::string value = state_record::checkpoint_value(next_offset);
    write(partition, state_record::checkpoint_key(partition), &value);
  }
  checkpoints.clear();
}

void state_journal::dropPartition(std::int32_t partition) {
  // `dirty` keeps its pointers to these cascades; flush() skips them once their entries are gone.
  std::erase_if(live, [partition](const auto& item) { return item.second.partition == partition; });
  std::erase_if(key_changes, [partition](const key_change& change) { return change.partition == partition; });
  checkpoints.erase(partition);
}

void state_journal::clear() {
  live.clear();
  dirty.clear();
  key_changes.clear();
  checkpoints.clear();
}

}  // namespace virelle
