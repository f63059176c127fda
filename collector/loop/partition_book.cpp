/*
 * Tracks, for each partition, how far events are applied and how far that progress is committed.
 * Taking a partition starts a fresh entry, applying events moves its next offset, fillChanged
 * lists the offsets that differ from the committed ones, and storing those as committed keeps them
 * from being listed again. A rewind drops the progress not yet committed.
 */
#include "loop/partition_book.hpp"

namespace virelle {

namespace {

// Both offsets name the next event to read: applying event 41 makes next 42, and once 42 is
// committed the two match and there is nothing to commit.
bool has_changes(const std::optional<std::int64_t>& next, const std::optional<std::int64_t>& committed) {
  return next && (!committed || *next != *committed);
}

}  // namespace

void partition_book::take(std::int32_t partition, std::optional<std::int64_t> committed, bool restoring) {
  entry& taken = entries[partition];
  // Clears what an earlier ownership may have left, such as an old resume offset, which would
  // otherwise send the consumer to the wrong place.
  taken = entry{};
  taken.committed = committed;
  taken.restoring = restoring;
}

void partition_book::giveUp(std::int32_t partition) { entries.erase(partition); }

partition_book::standing partition_book::standingOf(std::int32_t partition) const noexcept {
  const auto found = entries.find(partition);
  if (found == entries.end()) return standing::not_owned;
  return found->second.restoring ? standing::restoring : standing::ready;
}

void partition_book::finishRestore(std::int32_t partition) {
  const auto found = entries.find(partition);
  if (found != entries.end()) found->second.restoring = false;
}

void partition_book::readTooEarly(std::int32_t partition, std::int64_t offset) {
  const auto found = entries.find(partition);
  if (found == entries.end()) return;
  auto& resume_at = found->second.resume_at;
  // Reads at 12 and 13 leave 12 here; resuming at 13 would skip an event.
  if (!resume_at || offset < *resume_at) resume_at = offset;
}

std::optional<std::int64_t> partition_book::resumeAt(std::int32_t partition) const {
  const auto found = entries.find(partition);
  if (found == entries.end()) return std::nullopt;
  return found->second.resume_at;
}

void partition_book::applied(std::int32_t partition, std::int64_t offset) {
  entry& at = entries[partition];
  // With no committed offset, the first applied event is the only known point to rewind to. It
  // survives a rewind, so a second abort before any commit goes back to the same place.
  if (!at.committed && !at.first_read) at.first_read = offset;
  at.next = offset + 1;
}

void partition_book::fillChanged(partition_list& list, const std::string& topic) const {
  for (const auto& [partition, at] : entries)
    if (has_changes(at.next, at.committed)) list.add(topic, partition, *at.next);
}

void partition_book::fillChanged(partition_list& list, const std::string& topic,
                                 const std::vector<std::int32_t>& only) const {
  for (const std::int32_t partition : only) {
    const auto found = entries.find(partition);
    if (found != entries.end() && has_changes(found->second.next, found->second.committed))
      list.add(topic, partition, *found->second.next);
  }
}

void partition_book::committed(const std::vector<RdKafka::TopicPartition*>& offsets) {
  for (const RdKafka::TopicPartition* offset : offsets) {
    const auto found = entries.find(offset->partition());
    if (found != entries.end()) found->second.committed = offset->offset();
  }
}

std::optional<std::int64_t> partition_book::committedOf(std::int32_t partition) const {
  const auto found = entries.find(partition);
  if (found == entries.end()) return std::nullopt;
  return found->second.committed;
}

std::optional<std::int64_t> partition_book::nextOf(std::int32_t partition) const {
  const auto found = entries.find(partition);
  if (found == entries.end()) return std::nullopt;
  return found->second.next ? found->second.next : found->second.committed;
}

std::optional<std::int64_t> partition_book::rewindPoint(std::int32_t partition) const {
  const auto found = entries.find(partition);
  if (found == entries.end()) return std::nullopt;
  return found->second.committed ? found->second.committed : found->second.first_read;
}

void partition_book::rewound() {
  // The committed and first-read offsets stay, so nextOf falls back to the committed one and
  // fillChanged lists nothing until events are applied again.
  for (auto& [partition, at] : entries) at.next.reset();
}

std::vector<std::int32_t> partition_book::readyPartitions() const {
  std::vector<std::int32_t> numbers;
  for (const auto& [partition, at] : entries)
    if (!at.restoring) numbers.push_back(partition);
  return numbers;
}

}  // namespace virelle
