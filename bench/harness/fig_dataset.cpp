// Figures 1 and 2: the tweets dataset's index build against the floor of its format (bench-index-floor: line ends
// found, 16 bytes written per record, the file synced and renamed as the dataset does), and a sequential read through
// the paged cache against std::getline; both over the same data file, in the page cache.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "child_process.hpp"
#include "context.hpp"
#include "data_sets.hpp"
#include "generator/params.hpp"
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

double time_index_build(const virelle::Params& params, const DataSet& set, const std::string& index) {
    std::filesystem::remove(index);
    const auto start = Clock::now();
    const auto dataset = orvex::make_indexed_dataset(virelle::tweet_parser(params), set.tweets, index);
    const double elapsed = seconds_since(start);
    if (dataset.size() != set.tweet_count)
        throw std::runtime_error("the index of \"" + set.tweets + "\" holds " + std::to_string(dataset.size()) +
                                 " records, expected " + std::to_string(set.tweet_count));
    return elapsed;
}

// Runs the floor program over the tweets file; checks that it wrote the same index as the dataset (same records, same
// bytes: the synthesizer writes no blank line, so every line after the header is a record).
double time_index_floor(const Context& context, const DataSet& set, const std::string& index,
                        const std::string& floor_index) {
    const std::string count_path = context.work_file("index-floor.out");
    ChildOptions options;
    options.stdout_path = count_path;
    const double elapsed =
        run_checked({context.program("bench-index-floor"), set.tweets, floor_index}, std::chrono::minutes(2), options)
            .wall_seconds;
    std::int64_t records = -1;
    std::ifstream(count_path) >> records;
    if (records != set.tweet_count)
        throw std::runtime_error("bench-index-floor wrote " + std::to_string(records) + " records, expected " +
                                 std::to_string(set.tweet_count));
    if (!same_bytes(index, floor_index))
        throw std::runtime_error("the floor's index \"" + floor_index + "\" differs from the dataset's \"" + index + "\"");
    return elapsed;
}

// Records per second of a walk over every record through the generator's tweets cache.
double cache_walk_rate(const virelle::Params& params, const DataSet& set, const std::string& index) {
    const auto start = Clock::now();
    const auto dataset = orvex::make_indexed_dataset(virelle::tweet_parser(params), set.tweets, index);
    auto cache = orvex::cache(dataset.begin(), dataset.end(), params.tweets_cache_page_size, params.tweets_cache_nb_pages);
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

    Figure build;
    build.id = "1";
    build.name = "Index build, tweets file of " + short_count(set.tweet_count) + " records (three columns)";
    build.ours_what = "dataset builds its index (tweet parser)";
    build.anchor_what = "floor: line ends, 16 B/record, synced";
    build.set_unit("s");
    build.goal = {Goal::Kind::at_most, 1.2, "ratio <= 1.2"};
    build.notes.push_back(std::to_string(set.tweet_count) + " records, " +
                          std::to_string(std::filesystem::file_size(set.tweets) >> 20) + " MiB; index " +
                          std::to_string((set.tweet_count * 16) >> 20) + " MiB; both indexes byte for byte equal");

    Figure walk;
    walk.id = "2";
    walk.name = "Sequential read of every record through the paged cache";
    walk.ours_what = "cache " + std::to_string(params.tweets_cache_page_size) + " x " +
                     std::to_string(params.tweets_cache_nb_pages) + ", tweet parser";
    walk.anchor_what = "std::getline over the file";
    walk.set_unit("rec/s");
    walk.goal = {Goal::Kind::at_least, 0.5, "ratio >= 0.5"};

    for (int run = 0; run < context.options.runs; ++run) {
        const double ours = time_index_build(params, set, index);
        const double floor = time_index_floor(context, set, index, floor_index);
        build.anchor.values.push_back(floor);
        build.ours.values.push_back(ours);
        build.ratio.values.push_back(ours / floor);

        const double lines = getline_rate(set);
        const double records = cache_walk_rate(params, set, index);
        walk.anchor.values.push_back(lines);
        walk.ours.values.push_back(records);
        walk.ratio.values.push_back(records / lines);
    }
    std::filesystem::remove(index);
    std::filesystem::remove(floor_index);
    report.figures.push_back(build);
    report.figures.push_back(walk);
}

}  // namespace bench
