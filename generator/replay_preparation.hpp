#pragma once
// What the generator's main thread does before any replay worker starts.

#include <cstdint>
#include <iosfwd>
#include <random>
#include <stop_token>
#include <vector>

#include "generator/params.hpp"

namespace virelle {

// What the workers replay, and what is known of it beforehand.
struct ReplayPlan {
  std::vector<std::uint32_t> index_table;  // the shuffled order of all cascade positions
  std::uint64_t tweets = 0;                // tweets the replay sends: the sum of the cascades' sizes
  std::uint64_t cascades = 0;
  // Simulated seconds from a cascade's start to its last tweet, over a sample of at most 1000 cascades spread
  // evenly through the cascades file: their mean and the longest.
  double mean_cascade_span = 0;
  std::uint64_t longest_cascade_span = 0;
};

// Opens the tweets and cascades data files once (tweets_path, cascades_path) so that the workers only ever read
// existing index files that fit their data files:
//  - a missing index file (tweets_index_path, cascades_index_path) is written;
//  - an existing one that does not fit its data file (see index_misfit) is written again, into a temporary file
//    renamed into place, after a line on `notes` that says which and why.
// Then reads every cascade once and checks that its last position lies within the tweets file; writes
// "Dataset files read" and a line end to `out`; then shuffles the positions of all cascades by packets of
// cascades_cache_page_size with `engine` (the packets are the blocks of the workers' cascade caches).
//
// Throws std::runtime_error for a file that cannot be opened, a record that cannot be read (naming the data file
// and the record or line), a cascade that names tweets past the end of the tweets file (naming the cascades file,
// the line, the position and the number of tweets), and a cascades_cache_page_size of 0. Throws replay_stopped
// when `stop` is requested first; an index being written then is left as it was.
ReplayPlan prepare_replay(const Params& params, std::mt19937& engine, std::ostream& out, std::ostream& notes,
                          std::stop_token stop = {});

// The simulated seconds that the replay of `plan` will last, roughly: every worker keeps max_number_of_cascades
// cascades under way, each followed by the next one a random offset (range_start / 2 on average) after its last
// tweet, so the largest fold lasts about its cascades' mean span plus the mean offset, times its share of the
// cascades per slot; and never less than the longest span seen plus the largest offset.
double estimated_replay_span(const ReplayPlan& plan, const Params& params);

}  // namespace virelle
