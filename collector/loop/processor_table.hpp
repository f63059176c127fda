// The collector's processors, grouped by the input partition their source is
// read from, so that the state of a partition can be dropped when the group
// gives the partition to another member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "SourceProcessor.hpp"
#include "collectorParams.hpp"

namespace virelle {

class state_journal;

class processor_table {
 public:
  // The producers, the journal and the figures (when given) must outlive the
  // table; every processor counts into `counts` (Processor::countInto).
  processor_table(serie_Producer& serie_producer, size_Producer& size_producer, const params::collector& config,
                  state_journal* journal = nullptr, work_figures* counts = nullptr);

  // The processor of `source` as read from `partition`, created on first use.
  Processor& of(std::int32_t partition, std::int32_t source);

  // Drops every processor of `partition`; returns how many open cascades they held.
  std::size_t drop(std::int32_t partition);
  void clear() noexcept { by_partition.clear(); }

  std::size_t openCascades() const noexcept;
  bool holds(std::int32_t partition) const noexcept { return by_partition.count(partition) != 0; }

 private:
  serie_Producer& serie_producer;
  size_Producer& size_producer;
  const params::collector& config;
  state_journal* journal;
  work_figures* counts;
  // Keyed by partition, then by source number. A source whose events come
  // through two partitions is followed separately in each: only then can a
  // partition's state move to another collector on its own.
  std::map<std::int32_t, std::map<std::int32_t, std::unique_ptr<Processor>>> by_partition;
};

}  // namespace virelle
