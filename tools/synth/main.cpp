// synth: draws synthetic retweet cascades and writes them as the generator's data files, or describes an
// existing data set (--stats --in).
#include "tools/synth/cascade_model.hpp"
#include "tools/synth/data_set_reader.hpp"
#include "tools/synth/data_set_writer.hpp"
#include "tools/synth/draw_statistics.hpp"
#include "tools/synth/synth_options.hpp"
#include "tools/synth/termination_advice.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>

namespace {

using namespace virelle::synth;

// A minimum size that (almost) no cascade reaches must end in an error, not in an endless loop.
constexpr std::uint64_t max_draws_per_cascade = 1'000'000;

// Draws the cascades one at a time and passes each to the writer and the statistics, whichever of
// the two were asked for. Both are optional objects, so the same loop serves --out, --stats and
// the two together.
void run(const SynthOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    CascadeModel model{options.model};
    // One stream serves the whole run, and redraws take from it as well, so a different --min-size
    // can change the cascades that follow a redraw, even with the same seed.
    RandomSource random{options.seed};
    // Statistics cost time and memory: kept only when asked for.
    std::optional<DrawStatistics> statistics;
    if (options.stats) statistics.emplace(options.model, options.stats_size);
    std::uint64_t tweets = 0;

    std::optional<DataSetWriter> writer;
    if (options.out) {
        std::error_code error;
        // A folder that already exists is no error here. The error_code form is used so that the
        // message can name the folder.
        std::filesystem::create_directories(*options.out, error);
        if (error) throw std::runtime_error("cannot create folder \"" + options.out->string() + "\": " + error.message());
        FileLayout layout;
        // The options name departures from the default layout while the layout states what is
        // written, hence the negations here and for the final newline.
        layout.messages = !options.two_columns;
        layout.tricky_messages = options.tricky_messages;
        layout.blank_lines = options.blank_lines;
        layout.final_newline = !options.no_final_newline;
        layout.seconds_per_unit = options.time_unit;
        // Passed as a plain number, not as the random source, so that choosing messages takes no
        // draws from the model's stream.
        layout.message_seed = options.seed;
        writer.emplace(*options.out, layout);
    }

    std::vector<Event> cascade;
    for (std::uint64_t i = 0; i < options.cascades; ++i) {
        // Counts from 1, so draws is the number of the attempt under way. An attempt that is large
        // enough leaves the loop before the limit is tested, so even attempt 1,000,000 may still
        // succeed.
        for (std::uint64_t draws = 1;; ++draws) {
            model.draw(random, cascade);
            if (cascade.size() >= options.min_size) break;
            if (statistics) statistics->addRedraw();
            if (draws == max_draws_per_cascade)
                throw std::runtime_error("no cascade of at least " + std::to_string(options.min_size) + " events in " +
                                         std::to_string(max_draws_per_cascade) +
                                         " draws: lower --min-size or raise --n-star");
        }
        if (writer) writer->write(cascade);
        if (statistics) statistics->add(cascade);
        tweets += cascade.size();
    }
    // Reached only after every cascade was drawn and handed over; an exception in the loop skips
    // it.
    if (writer) writer->commit();

    // Taken after the commit but before the tables are printed, so the reported rate covers
    // drawing, gathering statistics and writing, not printing.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (statistics) statistics->print(std::cout);
    // A drawn data set gets the advice only when --terminated is given, whereas describe() prints
    // it in every case.
    if (statistics && options.terminated) print_termination_advice(std::cout, *statistics, options.terminated);
    std::fprintf(stderr, "synth: %llu cascades, %llu tweets%s%s in %.2f s (%.2f million tweets/s)\n",
                 static_cast<unsigned long long>(options.cascades),
                 static_cast<unsigned long long>(tweets), options.out ? " written to " : "",
                 options.out ? options.out->c_str() : "", elapsed.count(),
                 static_cast<double>(tweets) / elapsed.count() / 1e6);
}

// --stats --in: the same tables for a data set read from its files, and the terminated that fits it.
void describe(const SynthOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    const DataSetFiles files = data_set_files(*options.in);
    // Nothing is drawn here, so default model parameters fill the constructor's first argument.
    DrawStatistics statistics(ModelParams{}, options.stats_size);
    // The callback feeds the statistics while the files are read. The returned count is that of
    // the tweets file and is printed beside the count of tweets in cascades, since the two can
    // differ.
    const std::uint64_t tweets =
        read_data_set(files, options.time_unit, [&](const std::vector<Event>& cascade) { statistics.add(cascade); });
    std::cout << "data set      " << files.tweets.string() << ", " << files.cascades.string() << "\n"
              << "cascades      " << statistics.all().sizes.count() << "\n"
              << "tweets        " << statistics.tweets() << " in cascades, " << tweets << " in the tweets file\n";
    statistics.print_tables(std::cout);
    print_termination_advice(std::cout, statistics, options.terminated);
    // Flushed so that the tables come before the summary on stderr when both go to one terminal.
    std::cout << std::flush;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "synth: %llu cascades, %llu tweets read in %.2f s\n",
                 static_cast<unsigned long long>(statistics.all().sizes.count()),
                 static_cast<unsigned long long>(tweets), elapsed.count());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "synth";
    // Exit status 2 stands for std::invalid_argument, which the option parser throws, and 1 for
    // other failures. The invalid_argument handler must come first because that type is also a
    // std::exception.
    try {
        const auto options = parse_synth_options({argv + 1, argv + argc});
        if (options.help) {
            std::cout << synth_usage(program);
            return 0;
        }
        if (options.in) {
            // The parser accepts --in only together with --stats, so no further test is needed.
            describe(options);
        } else {
            run(options);
        }
        return 0;
    } catch (const std::invalid_argument& e) {
        std::cerr << program << ": " << e.what() << "\n(" << program << " --help lists the options)\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return 1;
    }
}
