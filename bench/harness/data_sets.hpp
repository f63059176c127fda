// The data the benchmarks run on: tweet data sets made by the project's synthesizer (fixed seeds, kept between
// runs), a data set with a known replay schedule, and streams of tweet events written as kcat input files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct DataSet {
    std::string dir;
    std::string tweets;    // tweets file
    std::string cascades;  // cascades file
    std::int64_t tweet_count = 0;
    std::int64_t cascade_count = 0;
    std::int64_t largest_cascade = 0;  // tweets of the largest cascade
};

// The data set `name` under `data_dir`, made by `synth --cascades N --seed S [model options]` (three columns)
// unless a complete copy made with the same arguments is there already. Throws when the synthesizer fails.
DataSet synth_data_set(const std::string& synth, const std::string& data_dir, const std::string& name,
                       std::int64_t cascades, std::uint64_t seed, const std::vector<std::string>& model = {});

// A data set whose replay schedule is known: `cascades` cascades of `tweets` tweets each, the tweets of a cascade
// `spacing` seconds apart from time 0. Replayed one cascade at a time with no random start offset, the schedule
// lasts cascades * (tweets - 1) * spacing simulated seconds.
DataSet pacing_data_set(const std::string& data_dir, int cascades, int tweets, int spacing);

// One tweet event as the generator sends it: a kcat input line "<key>\t<payload>\n", the payload in the
// generator's event text.
struct Event {
    std::string key;          // the sending worker's number: the collector's source
    bool first = true;        // "tweet" when true, else "retweet"
    std::string msg;
    std::int64_t t = 0;
    double m = 1;
    std::string tweet_id;     // the collector's cascade id
    std::int64_t cascade = 0;
};
void write_event(std::ostream& out, const Event& event);

// A cascade of `size` events of source `key` at time 0, then one more cascade's first event `terminated` seconds
// later: with that termination delay and a minimum cascade size of at most `size`, a collector publishes exactly
// one final series (message "marker") once it has processed every event of that source before these. Returns the
// number of events written.
std::int64_t write_marker(std::ostream& out, const std::string& key, std::int64_t size, std::int64_t terminated);

// The file `path` written by `write(std::ostream&)` unless it exists. It is written to a temporary beside it and
// renamed, so an interrupted run leaves no half file behind to be taken as complete.
template <class Write>
void cached_file(const std::string& path, Write write) {
    if (std::filesystem::exists(path)) return;
    const std::string temporary = path + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary);
        if (!out) throw std::runtime_error("cannot write \"" + temporary + "\"");
        write(out);
        out.flush();
        if (!out) throw std::runtime_error("cannot write \"" + temporary + "\"");
    }
    std::filesystem::rename(temporary, path);
}

// Lines of a file (its '\n' count).
std::int64_t count_lines(const std::string& path);

}  // namespace bench
