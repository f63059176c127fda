/*
 * Turns the decoded state of one partition back into live processors and primes the journal to
 * match. Each saved cascade is moved into a new object, handed to its source's processor, then
 * registered with the journal under the same address, so later changes append to what is already
 * saved. Retired keys follow once the cascades are in place.
 */
#include "state/state_rebuild.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "SourceProcessor.hpp"
#include "loop/processor_table.hpp"
#include "state/state_journal.hpp"

namespace virelle {

rebuilt_state rebuild_partition(std::int32_t partition, const saved_records& records, processor_table& processors,
                                state_journal& journal) {
  return rebuild_partition(partition, read_saved_partition(records, partition), processors, journal);
}

rebuilt_state rebuild_partition(std::int32_t partition, saved_partition saved, processor_table& processors,
                                state_journal& journal) {
  rebuilt_state done;
  journal.reserve(saved.cascades.size());
  // Cascades come by source: one processor and its windows serve a run of them.
  std::optional<std::int32_t> source;
  Processor* processor = nullptr;
  std::vector<double> windows;  // the processor's distinct windows
  for (saved_cascade& from : saved.cascades) {
    // `source` starts empty, so the first cascade always fetches its processor, even for source 0.
    if (source != from.source) {
      source = from.source;
      processor = &processors.of(partition, from.source);
      windows = processor->distinctWindows();
    }
    auto cascade = std::make_shared<tweetCascade>(std::move(from.cid), std::move(from.header.msg),
                                                  std::move(from.times), std::move(from.magnitudes), 0.0);
    cascade->seq = from.header.seq;
    cascade->info = std::move(from.header.info);
    std::vector<std::uint32_t> due(windows.size(), 0);
    // Counts are matched by window value, not position: with windows {600, 3600} and saved pairs
    // (3600, 1) and (7200, 2), `due` becomes {0, 1}.
    for (const auto& [window, count] : from.header.due_partials) {
      const auto at = std::find(windows.begin(), windows.end(), window);
      if (at != windows.end()) due[static_cast<std::size_t>(at - windows.begin())] = count;
    }
    // The processor's heap holds it from here on.
    const tweetCascade& restored = *cascade;
    // `due` is passed unmoved because the journal takes it over in the next call.
    processor->restoreCascade(std::move(cascade), due);
    journal.restored(partition, from.source, restored, std::move(due), from.legacy_chunks,
                     std::move(from.segment_starts));
    ++done.cascades;
    // Counted from the rebuilt cascade, as `from.times` has been moved out.
    done.events += restored.times.size();
  }
  // The processor is looked up for each key, since a source with retired keys may have no open
  // cascade.
  for (const auto& [source, key] : saved.retired_keys) processors.of(partition, source).restoreRetiredKey(key);
  return done;
}

}  // namespace virelle
