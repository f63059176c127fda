#pragma once
// The generator's replay workers: each replays its fold of the shuffled cascades and produces one broker message
// per tweet event.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <stop_token>
#include <vector>

#include "generator/client_log.hpp"
#include "generator/params.hpp"
#include "generator/replay_progress.hpp"

namespace virelle {

// The generator's random engine: one in main, and one per worker seeded from it.
using RandomEngine = std::mt19937;

// What the workers share with each other and with main, besides the parameters and the index table. It must
// outlive the workers.
struct ReplayShared {
  // Asks every worker to stop at once: requested by main on a signal, and by a worker that fails.
  std::stop_source stop;
  ReplayProgress& progress;
  // Receives every worker's client log and errors.
  kafka::ClientLog& client_log;
  // How long a stopped worker waits for the broker to take the messages it produced before the stop.
  std::chrono::milliseconds stop_delivery_limit;
  // Set by a worker whose producer saw a delivery fail, which ends the run in failure anyway: every stopped worker
  // then drops what it has not delivered yet instead of waiting for it.
  std::atomic<bool> give_up{false};
};

// One worker, run on its own thread. It builds its own producer, datasets, caches, view of the shared index table
// and fold, and its own scheduler, then produces every event that the scheduler hands out on `kafka_topic`, keyed
// by the decimal worker index, on partition index modulo the topic's partition count (the count that the client
// first learns: see WorkerPartitioner), until the replay ends.
// The producer is idempotent (acknowledged by all in-sync replicas, retried without duplicates or reordering), so
// each worker's events stay in their order.
//
// Events due one after another without a wait are handed to the client in batches of up to 256, in their order;
// before the worker sleeps it hands over what it has rendered, so no event waits for a later one to be sent.
//
// The worker waits for each event on the replay's schedule; while it waits it serves its producer's delivery
// reports (so a failed delivery ends it within a fraction of a second) and watches shared.stop. When the stop is
// requested it returns at once, producing nothing more, after giving the broker up to shared.stop_delivery_limit to
// take what it produced before (what is left then is dropped; shared.progress counts what was produced and what
// delivered). At the end of the replay it waits until every message is delivered. When it fails, it requests the
// stop itself first, so that the other workers stop at once, then gives its own messages the same bounded time.
// A failed delivery cuts those waits short, its own and every other worker's (shared.give_up): what is still queued
// is dropped at once, so that the run ends within a fraction of a second of the client's report.
//
// `engine` is this worker's own. `params` and `index_table` are shared read-only with the other workers and must
// outlive them.
//
// Throws what data access and the producer throw: file errors, parser errors (naming the data file, the index file
// and the record), client errors, and a std::runtime_error naming the topic when a message cannot be delivered.
class ReplayWorker {
 public:
  ReplayWorker(std::uint32_t index, RandomEngine& engine, const Params& params,
               const std::vector<std::uint32_t>& index_table, ReplayShared& shared);

  void operator()() const;

 private:
  std::uint32_t index_;
  RandomEngine& engine_;
  const Params& params_;
  const std::vector<std::uint32_t>& index_table_;
  ReplayShared& shared_;
};

// Runs params.number_of_threads workers over `index_table` (the shuffled order of all cascades) and returns once
// all have ended, joined in index order. While they run, calls `tick` every `tick_interval` (never when the interval
// is zero) on the calling thread.
//
// Before any worker starts, each gets its own engine seeded with one draw from `engine`, in index order, so that
// no engine is shared between threads and a given seed of `engine` gives every worker the same draws.
// When a worker fails, the others are stopped at once (shared.stop); after joining all of them the first failure,
// in index order, is rethrown.
void run_replay_workers(const Params& params, const std::vector<std::uint32_t>& index_table, RandomEngine& engine,
                        ReplayShared& shared, std::chrono::milliseconds tick_interval = {},
                        const std::function<void()>& tick = {});

}  // namespace virelle
