// Figures 1 and 2: the tweets dataset's index build against the floor of its format (bench-index-floor: line ends
// found, 16 bytes written per record, the file synced and renamed as the dataset does), in CPU time and in wall time,
// and a sequential read through the paged cache against std::getline, over the dataset's own iterator (2a) and over
// the wrapper that the replay workers cache (2b); all over the same data file, in the page cache.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "child_process.hpp"
#include "context.hpp"
#include "cpu_time.hpp"
#include "data_sets.hpp"
#include "generator/params.hpp"
#include "generator/record_context.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"

namespace bench {

namespace {

// The generator's own parameters for the tweet parser and the cache sizes (its defaults).
virelle::Params default_params(const Context& context) {
    const std::string path = context.work_file("dataset-params.txt");
    std::ofstream(path) << "seconds_per_time_unit 1\n";
    return virelle::Params(path);
}

bool same_bytes(const std::string& a, const std::string& b) {
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

// Wall and CPU time of one index build or of its floor.
struct BuildTime {
    double wall = 0;
    double cpu = 0;
};

// Timings in a row for one figure value, ours and the anchor's alternately; each side keeps its least time (its
// greatest rate). What the other programs of a shared machine do can only add to a time: the CPU time of the index
// floor, which is mostly the kernel's (reading the file, writing and syncing the index), was seen to double under
// load, and the rate of a std::getline pass to halve from one pass to the next. The least of a few timings is the
// cost of the work itself, taken the same way for both sides.
constexpr int kTimingsPerValue = 3;

BuildTime least(const BuildTime& a, const BuildTime& b) { return {std::min(a.wall, b.wall), std::min(a.cpu, b.cpu)}; }

// The build runs on this thread alone, so the thread's CPU time is the build's.
BuildTime time_index_build(const virelle::Params& params, const DataSet& set, const std::string& index) {
    std::filesystem::remove(index);
    const double cpu_start = thread_cpu_seconds();
    const auto start = Clock::now();
    const auto dataset = orvex::make_indexed_dataset(virelle::tweet_parser(params), set.tweets, index);
    const BuildTime elapsed{seconds_since(start), thread_cpu_seconds() - cpu_start};
    if (dataset.size() != set.tweet_count)
        throw std::runtime_error("the index of \"" + set.tweets + "\" holds " + std::to_string(dataset.size()) +
                                 " records, expected " + std::to_string(set.tweet_count));
    return elapsed;
}

// Runs the floor program over the tweets file; checks that it wrote the same index as the dataset (same records, same
// bytes: the synthesizer writes no blank line, so every line after the header is a record). The former floor index
// is removed first, as the dataset's is before its build: replacing a file makes the kernel drop the old one's
// pages, which would be counted to the floor alone.
BuildTime time_index_floor(const Context& context, const DataSet& set, const std::string& index,
                           const std::string& floor_index) {
    std::filesystem::remove(floor_index);
    const std::string count_path = context.work_file("index-floor.out");
    ChildOptions options;
    options.stdout_path = count_path;
    const ChildExit exit =
        run_checked({context.program("bench-index-floor"), set.tweets, floor_index}, std::chrono::minutes(2), options);
    const BuildTime elapsed{exit.wall_seconds, exit.cpu_seconds};
    std::int64_t records = -1;
    std::ifstream(count_path) >> records;
    if (records != set.tweet_count)
        throw std::runtime_error("bench-index-floor wrote " + std::to_string(records) + " records, expected " +
                                 std::to_string(set.tweet_count));
    if (!same_bytes(index, floor_index))
        throw std::runtime_error("the floor's index \"" + floor_index + "\" differs from the dataset's \"" + index + "\"");
    return elapsed;
}

// How the cache reaches the dataset's records.
enum class CachedIterator {
    dataset,  // the dataset's own iterator
    worker,   // virelle::RecordContextIterator over it, as the replay workers do
};

// Records per second of a walk over every record through a cache of the generator's tweets cache sizes.
template <class It>
double cache_walk_rate(const virelle::Params& params, const DataSet& set, It begin, It end,
                       Clock::time_point start) {
    auto cache = orvex::cache(begin, end, params.tweets_cache_page_size, params.tweets_cache_nb_pages);
    std::uint64_t seconds = 0;
    std::size_t message_bytes = 0;
    std::int64_t records = 0;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const virelle::Tweet& tweet = *it;
        seconds += tweet.t;
        message_bytes += tweet.msg.size();
        ++records;
    }
    const double elapsed = seconds_since(start);
    if (records != set.tweet_count || message_bytes == 0) throw std::runtime_error("the cache walk read " + std::to_string(records) + " records");
    return static_cast<double>(records) / elapsed;
}

double cache_walk_rate(const virelle::Params& params, const DataSet& set, const std::string& index, CachedIterator how) {
    const auto start = Clock::now();
    const auto dataset = orvex::make_indexed_dataset(virelle::tweet_parser(params), set.tweets, index);
    if (how == CachedIterator::dataset) return cache_walk_rate(params, set, dataset.begin(), dataset.end(), start);
    return cache_walk_rate(params, set, virelle::named_begin(dataset), virelle::named_end(dataset), start);
}

double getline_rate(const DataSet& set) {
    const auto start = Clock::now();
    std::ifstream in(set.tweets);
    std::string line;
    std::int64_t lines = 0;
    std::size_t bytes = 0;
    std::getline(in, line);  // the header, as the dataset's readBegin
    while (std::getline(in, line)) {
        ++lines;
        bytes += line.size();
    }
    const double elapsed = seconds_since(start);
    if (lines != set.tweet_count || bytes == 0) throw std::runtime_error("getline read " + std::to_string(lines) + " lines");
    return static_cast<double>(lines) / elapsed;
}

}  // namespace

void bench_dataset(Context& context, Report& report) {
    const auto& scale = context.scale;
    const DataSet set = synth_set(context, scale.index_cascades, 10);
    const auto params = default_params(context);
    const std::string index = context.work_file("tweets-bench.idx");
    const std::string floor_index = context.work_file("tweets-floor.idx");
    count_lines(set.tweets);  // into the page cache

    const std::string build_name =
        "Index build, tweets file of " + short_count(set.tweet_count) + " records (three columns)";
    const std::string build_note = std::to_string(set.tweet_count) + " records, " +
                                   std::to_string(std::filesystem::file_size(set.tweets) >> 20) + " MiB; index " +
                                   std::to_string((set.tweet_count * 16) >> 20) +
                                   " MiB; both indexes byte for byte equal";
    // Judged on CPU time: the wall time of both also holds their fsync, and whatever else the machine runs.
    Figure build_cpu;
    build_cpu.id = "1";
    build_cpu.name = build_name + ", CPU time";
    build_cpu.ours_what = "dataset builds its index (tweet parser)";
    build_cpu.anchor_what = "floor: line ends, 16 B/record, synced";
    build_cpu.set_unit("s");
    build_cpu.goal = {Goal::Kind::at_most, 1.2, "ratio <= 1.2"};
    build_cpu.notes.push_back(build_note + "; user + system time of the building thread and of the floor program");
    build_cpu.notes.push_back("each value the least of " + std::to_string(kTimingsPerValue) +
                              " builds, ours and the floor's alternately, the former index removed before each");

    Figure build_wall = build_cpu;
    build_wall.id = "1 (wall)";
    build_wall.name = build_name + ", wall time";
    build_wall.notes = {"the same builds by the clock, fsync waits included; each value the least of " +
                        std::to_string(kTimingsPerValue)};

    const std::string walk_note = "each value the greatest rate of " + std::to_string(kTimingsPerValue) +
                                  " passes, the three kinds of pass in turn";
    const auto walk_figure = [&](const std::string& id, const std::string& what) {
        Figure walk;
        walk.id = id;
        walk.name = "Sequential read of every record through the paged cache, " + what;
        walk.ours_what = "cache " + std::to_string(params.tweets_cache_page_size) + " x " +
                         std::to_string(params.tweets_cache_nb_pages) + ", tweet parser";
        walk.anchor_what = "std::getline over the file";
        walk.set_unit("rec/s");
        walk.goal = {Goal::Kind::at_least, 0.5, "ratio >= 0.5"};
        walk.notes.push_back(walk_note);
        return walk;
    };
    Figure walk_dataset = walk_figure("2a", "dataset iterator");
    Figure walk_worker = walk_figure("2b", "the replay workers' record iterator");

    const auto add_run = [](Figure& figure, double ours, double anchor) {
        figure.ours.values.push_back(ours);
        figure.anchor.values.push_back(anchor);
        figure.ratio.values.push_back(ours / anchor);
    };
    for (int run = 0; run < context.options.runs; ++run) {
        BuildTime ours = time_index_build(params, set, index);
        BuildTime floor = time_index_floor(context, set, index, floor_index);
        for (int build = 1; build < kTimingsPerValue; ++build) {
            ours = least(ours, time_index_build(params, set, index));
            floor = least(floor, time_index_floor(context, set, index, floor_index));
        }
        add_run(build_cpu, ours.cpu, floor.cpu);
        add_run(build_wall, ours.wall, floor.wall);

        double lines = 0;
        double through_dataset = 0;
        double through_worker = 0;
        for (int read = 0; read < kTimingsPerValue; ++read) {
            lines = std::max(lines, getline_rate(set));
            through_dataset = std::max(through_dataset, cache_walk_rate(params, set, index, CachedIterator::dataset));
            through_worker = std::max(through_worker, cache_walk_rate(params, set, index, CachedIterator::worker));
        }
        add_run(walk_dataset, through_dataset, lines);
        add_run(walk_worker, through_worker, lines);
    }
    std::filesystem::remove(index);
    std::filesystem::remove(floor_index);
    for (Figure* figure : {&build_cpu, &build_wall, &walk_dataset, &walk_worker}) report.figures.push_back(*figure);
}

}  // namespace bench
