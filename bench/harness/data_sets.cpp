/*
 * Makes the benchmark inputs on disk and reuses them between runs. Both makers build a recipe line
 * from their arguments and first try the folder's stamp; a match returns the stored counts with no
 * further work. Otherwise they write the data, fill in the counts and write the stamp last, so
 * data left by a run interrupted before that is not taken as complete. The event writers keep no
 * state and append to the stream they are given.
 */
#include "data_sets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "child_process.hpp"

namespace bench {

namespace fs = std::filesystem;

namespace {

// What a finished data set folder records about itself; a folder without it (or made with other arguments) is
// made again.
constexpr const char* stamp_name = "bench.stamp";

bool read_stamp(const std::string& dir, const std::string& recipe, DataSet& set) {
    std::ifstream in(dir + "/" + stamp_name);
    std::string line;
    // A missing file ends here too, as getline then reads nothing. The whole line is compared, so
    // one changed option is enough for a rebuild.
    if (!std::getline(in, line) || line != recipe) return false;
    in >> set.tweet_count >> set.cascade_count >> set.largest_cascade;
    // False when a count is missing or unreadable; `set` may then be partly filled, and both
    // makers assign all three counts anew.
    return static_cast<bool>(in);
}

void write_stamp(const std::string& dir, const std::string& recipe, const DataSet& set) {
    std::ofstream out(dir + "/" + stamp_name);
    out << recipe << '\n' << set.tweet_count << ' ' << set.cascade_count << ' ' << set.largest_cascade << '\n';
    if (!out) throw std::runtime_error("cannot write the stamp of \"" + dir + "\"");
}

// Counts the cascades of a cascades file ("first,last" lines after a header) and finds the largest.
void measure_cascades(DataSet& set) {
    std::ifstream in(set.cascades);
    std::string line;
    std::getline(in, line);
    set.cascade_count = 0;
    set.largest_cascade = 0;
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::from_chars(line.data(), line.data() + comma, first);
        std::from_chars(line.data() + comma + 1, line.data() + line.size(), last);
        ++set.cascade_count;
        // Both ends are inclusive: the line "4,9" is a cascade of 6 tweets.
        set.largest_cascade = std::max(set.largest_cascade, last - first + 1);
    }
}

DataSet paths(const std::string& dir) {
    DataSet set;
    set.dir = dir;
    set.tweets = dir + "/tweets.csv";
    set.cascades = dir + "/cascades.csv";
    return set;
}

}  // namespace

// Reads the file in blocks of up to 1 MiB and counts newlines, so a last line without one is not
// counted.
std::int64_t count_lines(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open \"" + path + "\"");
    std::vector<char> buffer(1 << 20);
    std::int64_t lines = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        lines += std::count(buffer.data(), buffer.data() + got, '\n');
    }
    ::close(fd);
    return lines;
}

DataSet synth_data_set(const std::string& synth, const std::string& data_dir, const std::string& name,
                       std::int64_t cascades, std::uint64_t seed, const std::vector<std::string>& model) {
    const std::string dir = data_dir + "/" + name;
    std::string recipe = "synth --cascades " + std::to_string(cascades) + " --seed " + std::to_string(seed);
    for (const auto& word : model) recipe += " " + word;
    DataSet set = paths(dir);
    if (read_stamp(dir, recipe, set)) return set;

    std::cerr << "bench: making data set " << name << " (" << recipe << ")\n";
    // Clears a folder whose stamp did not match, since the rename below cannot replace a folder
    // that has files in it.
    fs::remove_all(dir);
    fs::create_directories(data_dir);
    // The synthesizer writes beside the final folder, and the rename waits until run_checked has
    // returned, so `dir` does not appear with half-written files.
    const std::string partial = dir + ".partial";
    fs::remove_all(partial);
    std::vector<std::string> argv{synth, "--cascades", std::to_string(cascades), "--seed", std::to_string(seed),
                                  "--out", partial};
    argv.insert(argv.end(), model.begin(), model.end());
    run_checked(argv, std::chrono::minutes(30));
    fs::rename(partial, dir);
    set.tweet_count = count_lines(set.tweets) - 1;  // less the header
    measure_cascades(set);
    write_stamp(dir, recipe, set);
    return set;
}

DataSet pacing_data_set(const std::string& data_dir, int cascades, int tweets, int spacing) {
    const std::string name = "pacing-" + std::to_string(cascades) + "x" + std::to_string(tweets) + "x" + std::to_string(spacing);
    const std::string dir = data_dir + "/" + name;
    const std::string recipe = "pacing " + name;
    DataSet set = paths(dir);
    if (read_stamp(dir, recipe, set)) return set;
    fs::create_directories(dir);
    std::ofstream tweets_out(set.tweets);
    std::ofstream cascades_out(set.cascades);
    tweets_out << "time,magnitude,message\n";
    cascades_out << "first,last\n";
    for (int c = 0; c < cascades; ++c) {
        // Each cascade restarts at time 0: with spacing 5 its tweets are at 0, 5, 10 and so on.
        for (int i = 0; i < tweets; ++i) tweets_out << i * spacing << ",1,pacing cascade " << c << " tweet " << i << '\n';
        // Tweet numbers start at 1 and run on across cascades: with 3 tweets each, the cascade c =
        // 1 is "4,6".
        cascades_out << c * tweets + 1 << ',' << (c + 1) * tweets << '\n';
    }
    if (!tweets_out || !cascades_out) throw std::runtime_error("cannot write the data set \"" + dir + "\"");
    set.tweet_count = static_cast<std::int64_t>(cascades) * tweets;
    set.cascade_count = cascades;
    set.largest_cascade = tweets;
    write_stamp(dir, recipe, set);
    return set;
}

// The fields go into the text as they are, so a quote or backslash in `msg` must already be
// escaped by the caller.
void write_event(std::ostream& out, const Event& event) {
    out << event.key << '\t' << "{\"type\": \"" << (event.first ? "tweet" : "retweet") << "\", \"msg\": \"" << event.msg
        << "\", \"t\": " << event.t << ", \"m\": " << event.m << ", \"tweet_id\": " << event.tweet_id
        << ", \"info\": \"cascade=" << event.cascade << "\"}\n";
}

std::int64_t write_marker(std::ostream& out, const std::string& key, std::int64_t size, std::int64_t terminated) {
    // Identifiers far above any that a replay of these data sets hands out.
    constexpr std::int64_t marker_id = 900'000'000'000;
    Event event;
    event.key = key;
    event.msg = "marker";
    event.tweet_id = std::to_string(marker_id);
    event.cascade = marker_id;
    for (std::int64_t i = 0; i < size; ++i) {
        // One "tweet" opens the cascade and the rest are its retweets, all at Event's default time
        // 0.
        event.first = i == 0;
        write_event(out, event);
    }
    event.first = true;
    event.t = terminated;
    // A new identifier makes this event a cascade of its own rather than one more of the first;
    // size 3 thus gives 4 events.
    event.tweet_id = std::to_string(marker_id + 1);
    event.cascade = marker_id + 1;
    write_event(out, event);
    return size + 1;
}

}  // namespace bench
