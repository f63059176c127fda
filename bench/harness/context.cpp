/*
 * Provides what the benchmarks share: data sizes for the quick and the full mode, topics filled
 * through kcat, names for synthesized data sets and short forms of counts. A Context keeps the
 * options and builds its sizes and its broker client from them. Filling a topic is verified
 * through that client, by its end offset before and after.
 */
#include "context.hpp"

#include <cmath>
#include <cstdio>

#include "child_process.hpp"

namespace bench {

Scale Scale::of(bool quick) {
    if (quick) {
        return Scale{.index_cascades = 250'000,
                     .replay_cascades = 25'000,
                     .memory_small_cascades = 2'500,
                     .memory_large_cascades = 25'000,
                     .post_events = 5000,
                     .open_cascades = {1'000, 10'000},
                     .pacing_cascades = 4,
                     .pacing_tweets = 501,
                     .pacing_spacing = 1};
    }
    // Index, replay and small memory sizes are ten times the quick ones, the large memory size a
    // hundred times, while post_events stays the same. Designated initializers must keep the order
    // in which Scale declares its members.
    return Scale{.index_cascades = 2'500'000,
                 .replay_cascades = 250'000,
                 .memory_small_cascades = 25'000,
                 .memory_large_cascades = 2'500'000,
                 .post_events = 5'000,
                 .open_cascades = {10'000, 100'000, 1'000'000},
                 .pacing_cascades = 10,
                 .pacing_tweets = 1001,
                 .pacing_spacing = 1};
}

// `scale` and `broker` read the member `options`, which works because it is declared, and so
// initialized, before them.
Context::Context(Options options_in)
    : options(std::move(options_in)), scale(Scale::of(options.quick)), broker(options.broker) {}

void Context::fill_topic(const std::string& topic, const std::string& path, std::int64_t expected, int partition) {
    // Only the difference counts, so the topic may hold messages already: 100 before and 350 after
    // make 250. Nobody else may produce to it meanwhile.
    const std::int64_t before = broker.end_offset(topic);
    ChildOptions kcat_options;
    kcat_options.stderr_path = work_file("kcat-fill.err");
    // With -l kcat sends each line of the file as a message, and -K splits it at the tab into key
    // and payload.
    std::vector<std::string> argv{"kcat", "-P", "-b", broker.bootstrap(), "-t", topic, "-K", "\t", "-l", path};
    if (partition >= 0) argv.insert(argv.end(), {"-p", std::to_string(partition)});
    run_checked(argv, std::chrono::minutes(30), kcat_options);
    const std::int64_t added = broker.end_offset(topic) - before;
    if (added != expected)
        throw std::runtime_error("topic \"" + topic + "\" received " + std::to_string(added) + " of the " +
                                 std::to_string(expected) + " messages of \"" + path + "\"");
}

DataSet synth_set(Context& context, std::int64_t cascades, std::uint64_t seed, const std::vector<std::string>& model) {
    // The loop below takes `model` as pairs of name and value. The same options in another order
    // name another folder.
    std::string name = "synth-c" + std::to_string(cascades) + "-s" + std::to_string(seed);
    // Options make a data set of their own: "--n-star 0.95" adds "-n-star0.95" to the folder's name.
    for (std::size_t i = 0; i + 1 < model.size(); i += 2) name += model[i].substr(1) + model[i + 1];
    return synth_data_set(context.program("synth"), context.options.data_dir, name, cascades, seed, model);
}

std::string short_count(std::int64_t count) {
    const char* suffix = "";
    double value = static_cast<double>(count);
    if (count >= 1'000'000) {
        value /= 1e6;
        suffix = "M";
    } else if (count >= 1'000) {
        value /= 1e3;
        suffix = "k";
    }
    // Keeps three significant digits, so 1'234'567 becomes "1.23M": fit for display, but different
    // counts can look alike.
    char text[32];
    std::snprintf(text, sizeof text, "%.3g%s", value, suffix);
    return text;
}

}  // namespace bench
