#pragma once
// What the generator's main thread does before any replay worker starts.

#include <cstdint>
#include <iosfwd>
#include <random>
#include <vector>

#include "generator/params.hpp"

namespace virelle {

// Opens the tweets and cascades data files once (tweets_path, cascades_path), which writes any missing index file
// (tweets_index_path, cascades_index_path), so that the workers only ever read existing index files; then writes
// "Dataset files read" and a line end to `out`; then shuffles the positions of all cascades by packets of
// cascades_cache_page_size with `engine` (the packets are the blocks of the workers' cascade caches).
//
// Returns the shuffled order of all cascade positions: the index table that the workers replay from. No record is
// read apart from the scans that write missing index files; the datasets are closed again on return.
//
// Throws std::runtime_error for a file that cannot be opened, a record that cannot be read while an index is
// built (naming the data file and the record), and a cascades_cache_page_size of 0.
std::vector<std::uint32_t> prepare_replay(const Params& params, std::mt19937& engine, std::ostream& out);

}  // namespace virelle
