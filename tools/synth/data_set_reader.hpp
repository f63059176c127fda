// Reads an existing data set (the generator's tweets and cascades files, in any layout the generator
// takes) as the cascades that a replay would send, for describing it (synth --stats --in).
#pragma once

#include "tools/synth/cascade_model.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace virelle::synth {

struct DataSetFiles {
    std::filesystem::path tweets;
    std::filesystem::path cascades;
};

// The files of the data set in `folder`: tweets.csv and cascades.csv, as synth --out writes them.
DataSetFiles data_set_files(const std::filesystem::path& folder);

// Reads every cascade of the data set with the generator's parsers and hands each to `take`, once its last tweet is
// read, as its events: each tweet's time in whole seconds (its time column times `seconds_per_time_unit`,
// rounded as the generator rounds it) from the cascade's first tweet, and its magnitude. A tweet earlier than the
// one before it in its cascade adds no time (the collector sees no gap there, and measures the next gap from it).
// Both files are read once, front to back; memory holds the positions of the cascades and the tweets of those
// under way.
// Returns the number of tweets of the tweets file.
//
// Throws std::runtime_error naming the file and the record (from 0) or the line: a file that cannot be opened (with
// the system's reason), a record that cannot be read (the parsers' messages), and a cascade past the end of the
// tweets file.
std::uint64_t read_data_set(const DataSetFiles& files, double seconds_per_time_unit,
                            const std::function<void(const std::vector<Event>&)>& take);

}  // namespace virelle::synth
