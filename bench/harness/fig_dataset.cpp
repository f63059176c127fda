// Figures 1 and 2: the tweets dataset's index build against `wc -l`, and a sequential read through the paged
// cache against std::getline; both over the same data file, in the page cache.

#include <filesystem>
#include <fstream>
#include <iostream>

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
    count_lines(set.tweets);  // into the page cache

    Figure build;
    build.id = "1";
    build.name = "Index build, tweets file of " + short_count(set.tweet_count) + " records (three columns)";
    build.ours_what = "dataset builds its index";
    build.anchor_what = "wc -l, file in page cache";
    build.set_unit("s");
    build.goal = {Goal::Kind::at_most, 5, "ratio <= 5"};
    build.notes.push_back(std::to_string(set.tweet_count) + " records, " +
                          std::to_string(std::filesystem::file_size(set.tweets) >> 20) + " MiB; index " +
                          std::to_string((set.tweet_count * 16) >> 20) + " MiB");

    Figure walk;
    walk.id = "2";
    walk.name = "Sequential read of every record through the paged cache";
    walk.ours_what = "cache " + std::to_string(params.tweets_cache_page_size) + " x " +
                     std::to_string(params.tweets_cache_nb_pages) + ", tweet parser";
    walk.anchor_what = "std::getline over the file";
    walk.set_unit("rec/s");
    walk.goal = {Goal::Kind::at_least, 0.5, "ratio >= 0.5"};

    for (int run = 0; run < context.options.runs; ++run) {
        const double wc = run_checked({"wc", "-l", set.tweets}, std::chrono::minutes(2)).wall_seconds;
        const double ours = time_index_build(params, set, index);
        build.anchor.values.push_back(wc);
        build.ours.values.push_back(ours);
        build.ratio.values.push_back(ours / wc);

        const double lines = getline_rate(set);
        const double records = cache_walk_rate(params, set, index);
        walk.anchor.values.push_back(lines);
        walk.ours.values.push_back(records);
        walk.ratio.values.push_back(records / lines);
    }
    std::filesystem::remove(index);
    report.figures.push_back(build);
    report.figures.push_back(walk);
}

}  // namespace bench
