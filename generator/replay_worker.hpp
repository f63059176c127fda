#pragma once
// The generator's replay workers: each replays its fold of the shuffled cascades and produces one broker message
// per tweet event.

#include <cstdint>
#include <random>
#include <stop_token>
#include <vector>

#include "generator/params.hpp"

namespace virelle {

// The generator's random engine: one in main, and one per worker seeded from it.
using RandomEngine = std::mt19937;

// One worker, run on its own thread. It builds its own producer, datasets, caches, view of the shared index table
// and fold, and its own scheduler, then produces every event that the scheduler hands out on `kafka_topic`, keyed
// by the decimal worker index, until the replay ends. Before it returns (at the end of the replay, when asked to
// stop, or on an error) it flushes its producer and waits until every message produced so far is delivered.
//
// `engine` is this worker's own. `params` and `index_table` are shared read-only with the other workers and must
// outlive them. `stop` asks the worker to stop early (checked before each event): it then flushes what it produced
// and returns.
//
// Throws what data access and the producer throw: file errors, parser errors, client errors, and a
// std::runtime_error naming the topic when a message cannot be delivered.
class ReplayWorker {
 public:
  ReplayWorker(std::uint32_t index, RandomEngine& engine, const Params& params,
               const std::vector<std::uint32_t>& index_table, std::stop_token stop);

  void operator()() const;

 private:
  std::uint32_t index_;
  RandomEngine& engine_;
  const Params& params_;
  const std::vector<std::uint32_t>& index_table_;
  std::stop_token stop_;
};

// Runs params.number_of_threads workers over `index_table` (the shuffled order of all cascades) and returns once
// all have ended, joined in index order.
//
// Before any worker starts, each gets its own engine seeded with one draw from `engine`, in index order, so that
// no engine is shared between threads and a given seed of `engine` gives every worker the same draws.
// When a worker fails, the others are asked to stop; after joining all of them the first failure, in index order,
// is rethrown.
void run_replay_workers(const Params& params, const std::vector<std::uint32_t>& index_table, RandomEngine& engine);

}  // namespace virelle
