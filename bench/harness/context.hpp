// What every benchmark of the harness works with: the options, the sizes of this mode, where programs, data and
// logs are, and the broker.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "broker_client.hpp"
#include "data_sets.hpp"
#include "results.hpp"

namespace bench {

struct Options {
    bool quick = false;
    int runs = 3;
    std::string bin_dir;     // generator, collector, synth, bench-flush-loop
    std::string data_dir;    // data sets, kept between runs
    std::string work_dir;    // logs and scratch files of this run
    std::string broker;      // bootstrap address of the broker to measure against
    std::string json_path;   // where the results go
    std::set<std::string> only;  // figure numbers to run ("1".."9"); empty: all
    bool scale = false;          // run the scale benchmark (only it)
    bool scrape_metrics = false; // figure 9's collectors serve their metrics, scraped once a second
    std::int64_t scale_events = 35'000'000;  // about how many tweets its data set holds

    bool selected(const std::string& figure) const { return only.empty() || only.contains(figure); }
};

// Sizes of the data and streams, by mode.
struct Scale {
    std::int64_t index_cascades;         // figures 1, 2: about 4 tweets per cascade
    std::int64_t replay_cascades;        // figures 3, 4
    std::int64_t memory_small_cascades;  // figure 6, the smaller data set
    std::int64_t memory_large_cascades;  // figure 6, the larger one
    std::int64_t post_events;            // figure 5
    std::vector<std::int64_t> open_cascades;  // figure 7
    int pacing_cascades, pacing_tweets, pacing_spacing;  // figure 8

    static Scale of(bool quick);
};

struct Context {
    Options options;
    Scale scale;
    BrokerClient broker;

    Context(Options options_in);

    std::string program(const std::string& name) const { return options.bin_dir + "/" + name; }
    // A file in the work folder, e.g. a log or a parameter file.
    std::string work_file(const std::string& name) const { return options.work_dir + "/" + name; }

    // Produces the kcat input file `path` ("key\tpayload" lines) to `topic` (to `partition`, or as the keys hash
    // when it is negative) and checks that the topic then holds `expected` more messages. Throws when kcat fails or
    // messages are missing.
    void fill_topic(const std::string& topic, const std::string& path, std::int64_t expected, int partition = -1);
};

// The synthesizer's data set of `cascades` cascades drawn with `seed` (and the model options `model`, e.g.
// {"--n-star", "0.95"}), made once and kept in the data folder.
DataSet synth_set(Context& context, std::int64_t cascades, std::uint64_t seed,
                  const std::vector<std::string>& model = {});

// One figure's benchmark: adds its figures to the report.
void bench_dataset(Context& context, Report& report);      // 1, 2
void bench_replay(Context& context, Report& report);       // 3
void bench_collection(Context& context, Report& report);   // 4
void bench_posts(Context& context, Report& report);        // 5
void bench_generator_memory(Context& context, Report& report);  // 6
void bench_collector_memory(Context& context, Report& report);  // 7
void bench_pacing(Context& context, Report& report);       // 8
void bench_guarantees(Context& context, Report& report);   // 9: the two below
void bench_modes(Context& context, Report& report);        // 9, each delivery mode and the state bytes
void bench_restore(Context& context, Report& report);      // 9, the exactly-once restore
// Not a numbered figure: a data set of tens of millions of tweets, replayed by 4 workers, collected in each mode.
void bench_scale(Context& context, Report& report);

// A short human form of a count: 10000000 -> "10M", 250000 -> "250k".
std::string short_count(std::int64_t count);

}  // namespace bench
