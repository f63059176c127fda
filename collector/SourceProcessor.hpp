// Follows every cascade of one source and publishes their series and sizes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "collectorParams.hpp"
#include "observation_windows.hpp"
#include "tweetCascade.hpp"
#include "virelleProducer.hpp"
#include "index/cascade_index.hpp"
#include "status/work_counts.hpp"

namespace virelle {

class state_journal;

// Time advances only with the events of the source: a processor acts only when
// one of its events arrives. The heap holds the only owning references to the
// cascades; the id index and the window queues hold weak ones, so a retired
// cascade is freed at once and its stale entries are dropped lazily.
class Processor {
 public:
  // Copies terminated, the observation windows and min_cascade_size from
  // `config` (both counts must be set, see params::require_complete) and opens
  // one empty queue per distinct window. The producers must outlive the
  // processor.
  Processor(serie_Producer& serie_producer, size_Producer& size_producer, params::collector config,
            std::int32_t source);

  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Handles one event of the source, with its cascade id `key`: retires the
  // cascades the event shows to be over, posts the partial series whose window
  // has elapsed, then starts or extends the event's cascade. An event whose
  // source is not exactly this processor's number changes nothing. Throws
  // kafka_error when a post fails, leaving the step unfinished.
  void process(const Tweet& event, const std::string& key);

  // Retires, earliest t_end first, every cascade not alive at the event; those
  // with at least min_cascade_size events get a final series (T_obs = t_end)
  // and one size message per window.
  void extractExpired(const Tweet& event);

  // For each window in order, posts the partial series of the queued cascades
  // whose first time plus the window is at or before the event, as they are
  // before the event is applied.
  void postPartials(const Tweet& event);

  // Starts a cascade for a "tweet" with an unknown key, or extends the live
  // cascade of a "retweet" with a known key; forgets the key of a cascade
  // that is gone or over.
  void updateCascades(const Tweet& event, const std::string& key);

  // From now on, tells `journal` of every change to this processor's state,
  // naming `partition` as the input partition the source is read from.
  void attachJournal(state_journal& journal, std::int32_t partition);

  // From now on, counts into `figures` the cascades judged over below
  // min_cascade_size and the retweets it ignores, those of a cascade judged
  // over apart from those of an unknown one (its results are counted by the
  // producers, as their delivery guarantee says). Counting changes nothing
  // else.
  void countInto(work_figures& figures) { counts = &figures; }

  // Rebuilding a processor from saved state. Cascades come in creation order
  // (seq), each with, per distinct window (in the order of first appearance in
  // the observation list), how many of its partial series are still due.
  // Throws std::invalid_argument when the cascade is empty, its seq is not
  // above the last one, or its key is already indexed.
  void restoreCascade(std::shared_ptr<tweetCascade> cascade, const std::vector<std::uint32_t>& due_partials);
  // A key still indexed after its cascade was retired: until a retweet with
  // that key arrives, a tweet with it is ignored.
  void restoreRetiredKey(const std::string& key);

  // The distinct windows, in the order of first appearance.
  std::vector<double> distinctWindows() const;
  std::size_t openCascades() const noexcept { return heap.size(); }
  std::uint32_t sourceNumber() const noexcept { return source; }

 private:
  serie_Producer& serie_producer;
  size_Producer& size_producer;
  double terminated;
  std::vector<double> observations;
  distinct_windows distinct;  // of `observations`
  std::uint32_t source;
  double min_cascade_size;
  cascade_heap heap;
  // Looked up once per event; keeps every key not retweeted since its
  // cascade ended, and grows large.
  cascade_index cascades;
  std::map<double, std::queue<std::weak_ptr<tweetCascade>>> partials;
  std::uint64_t next_seq = 0;         // creation order of the next cascade
  state_journal* journal = nullptr;  // not owned; null unless the state is saved
  std::int32_t partition = -1;       // the input partition named to the journal
  work_figures* counts = nullptr;    // not owned; null unless counted
};

}  // namespace virelle
