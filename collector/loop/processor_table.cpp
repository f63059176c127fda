/*
 * Builds processors on demand for each pair of partition and source, and counts or discards them
 * by partition. The optional journal and figures are connected once, when a processor is created.
 */
#include "loop/processor_table.hpp"

namespace virelle {

processor_table::processor_table(serie_Producer& serie_producer_, size_Producer& size_producer_,
                                 const params::collector& config_, state_journal* journal_, work_figures* counts_)
    : serie_producer(serie_producer_),
      size_producer(size_producer_),
      config(config_),
      journal(journal_),
      counts(counts_) {}

Processor& processor_table::of(std::int32_t partition, std::int32_t source) {
  // An unknown pair gets an empty pointer here, which the check below takes as the sign to build.
  // The returned reference is valid until the partition is dropped or the table cleared.
  std::unique_ptr<Processor>& processor = by_partition[partition][source];
  if (!processor) {
    processor = std::make_unique<Processor>(serie_producer, size_producer, config, source);
    if (journal != nullptr) processor->attachJournal(*journal, partition);
    if (counts != nullptr) processor->countInto(*counts);
  }
  return *processor;
}

std::size_t processor_table::drop(std::int32_t partition) {
  const auto found = by_partition.find(partition);
  if (found == by_partition.end()) return 0;
  std::size_t open = 0;
  // Summed before the erase destroys the processors: sources with 3 and 4 open cascades return 7.
  for (const auto& [source, processor] : found->second) open += processor->openCascades();
  by_partition.erase(found);
  return open;
}

std::size_t processor_table::openCascades() const noexcept {
  std::size_t open = 0;
  for (const auto& [partition, processors] : by_partition)
    for (const auto& [source, processor] : processors) open += processor->openCascades();
  return open;
}

}  // namespace virelle
