// Reads the state of newly taken partitions while the loop goes on with the
// others.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "state_store.hpp"

namespace virelle {

// Gathers partitions between two calls of step, which passes the whole batch to
// state_store::restore and returns its summary. Adding a partition that is already waiting
// replaces its entry, and removing it before the next step keeps it out of the batch. The map
// hands the partitions over in ascending order. The store is held by reference and must outlive
// this object.
class state_restorer {
 public:
  explicit state_restorer(state_store& store_) : store(store_) {}

  void add(std::int32_t partition, std::optional<std::int64_t> committed) { pending[partition] = committed; }
  void remove(std::int32_t partition) { pending.erase(partition); }

  std::vector<state_store::restored_partition> step(processor_table& processors, state_journal& journal,
                                                    std::chrono::milliseconds) {
    std::vector<std::int32_t> partitions;
    for (const auto& [partition, committed] : pending) partitions.push_back(partition);
    pending.clear();
    return store.restore(partitions, processors, journal);
  }
  bool idle() const noexcept { return pending.empty(); }

 private:
  state_store& store;
  std::map<std::int32_t, std::optional<std::int64_t>> pending;
};

}  // namespace virelle
