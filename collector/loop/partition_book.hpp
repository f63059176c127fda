// The input partitions this collector owns and where it stands in each: the
// offset after the last event applied, the offset the last commit left it at
// (where a rewind goes back to), and whether its state is still being read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kafka/partition_offsets.hpp"

namespace virelle {

class partition_book {
 public:
  // Owned from now on; `restoring`: its events wait until its state is read
  // (finishRestore). `committed`: the group's committed offset, when known.
  void take(std::int32_t partition, std::optional<std::int64_t> committed, bool restoring = false);
  // No longer owned: everything known of it is forgotten.
  void giveUp(std::int32_t partition);

  // Not owned, owned with its state still being read, or owned and ready:
  // its events may be applied.
  enum class standing { not_owned, restoring, ready };
  standing standingOf(std::int32_t partition) const noexcept;
  bool restoring(std::int32_t partition) const noexcept { return standingOf(partition) == standing::restoring; }
  void finishRestore(std::int32_t partition);

  // An event of a partition still restoring was read: the consumer must go
  // back to it when the partition resumes. The earliest such offset is kept.
  void readTooEarly(std::int32_t partition, std::int64_t offset);
  // Where the consumer must go back to when the partition resumes, if anywhere.
  std::optional<std::int64_t> resumeAt(std::int32_t partition) const;

  // The event at `offset` of `partition` is applied.
  void applied(std::int32_t partition, std::int64_t offset);
  // The next offsets of the partitions changed since the last commit (all of
  // them, or those of `only`), to commit.
  void fillChanged(partition_list& list, const std::string& topic) const;
  void fillChanged(partition_list& list, const std::string& topic, const std::vector<std::int32_t>& only) const;
  // What fillChanged gave is committed: it is where a rewind goes back to.
  void committed(const std::vector<RdKafka::TopicPartition*>& offsets);

  // The offset committed last, by this collector or (when taken) by the group.
  std::optional<std::int64_t> committedOf(std::int32_t partition) const;
  // The offset after the last applied event (or, without one, the committed).
  std::optional<std::int64_t> nextOf(std::int32_t partition) const;
  // Where a rewind of `partition` goes back to: its last commit, or, before
  // one, the first offset read. Null when nothing is known yet.
  std::optional<std::int64_t> rewindPoint(std::int32_t partition) const;
  // Back to the last commit: applied offsets become the committed ones.
  void rewound();

  std::vector<std::int32_t> readyPartitions() const;

 private:
  struct entry {
    std::optional<std::int64_t> committed;  // next offset as of the last commit
    std::optional<std::int64_t> first_read;  // before any commit: the first offset read
    std::optional<std::int64_t> next;       // after the last applied event
    std::optional<std::int64_t> resume_at;  // read while restoring: go back there
    bool restoring = false;
  };
  std::map<std::int32_t, entry> entries;
};

}  // namespace virelle
