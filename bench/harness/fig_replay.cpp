// Figures 3, 6 and 8: the generator's replay at full speed against kcat producing the same payloads, its peak
// memory on a large and a small data set, and its pacing against a known schedule at two accelerations.

#include <cstdio>
#include <filesystem>
#include <utility>
#include <iostream>

#include "context.hpp"
#include "generator_run.hpp"

namespace bench {

namespace {

// Every caller passes a topic made for that single run, so the end offset counts this run's
// messages alone. The test is for equality: a duplicate fails it as a lost message does. With 1000
// expected, both 999 and 1001 throw.
void expect_delivered(Context& context, const std::string& topic, std::int64_t expected, const std::string& who) {
    const std::int64_t delivered = context.broker.end_offset(topic);
    if (delivered != expected)
        throw std::runtime_error(who + " delivered " + std::to_string(delivered) + " of " + std::to_string(expected) +
                                 " messages to topic \"" + topic + "\"");
}

std::string cpu_per_message(const Series& microseconds) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f us [%.2f .. %.2f]", microseconds.median(), microseconds.min(),
                  microseconds.max());
    return text;
}

}  // namespace

// Each run times kcat, the generator with one worker and the generator with two, one after
// another, so that each ratio compares neighbours in time. Both figures stay local until the last
// run is done: a failed delivery check throws before either reaches the report.
void bench_replay(Context& context, Report& report) {
    // The stream names the same tweets twice: `path` is the file kcat sends, `set` is what the
    // generator replays. The comparison holds only while both give `stream.events` messages, which
    // the delivery checks below confirm.
    const ReplayStream& stream = replay_stream(context);
    Figure one;
    one.id = "3a";
    one.name = "Replay at full speed (acceleration 1e12) of " + short_count(stream.events) + " tweets, 1 worker";
    one.ours_what = "generator, 1 worker";
    one.anchor_what = "kcat -P, same payloads";
    one.set_unit("msg/s");
    one.goal = {Goal::Kind::at_least, 1.0, "ratio >= 1.0"};
    one.notes.push_back("messages counted from the topic's end offset; 2 partitions; time from program start to its "
                        "exit (both wait for delivery)");
    // The copy carries over the anchor, the unit and the note added so far; what differs for two
    // workers is overwritten below. A setting of the first figure changed after this line would
    // not reach the second.
    Figure two = one;
    two.id = "3b";
    two.name = "Replay at full speed (acceleration 1e12) of " + short_count(stream.events) + " tweets, 2 workers";
    two.ours_what = "generator, 2 workers";
    two.goal = {Goal::Kind::at_least, 1.2, "ratio >= 1.2"};
    // The copied note on how messages are counted would otherwise stand under both figures.
    two.notes.clear();

    // CPU time per message of each producing process (user + system, its client's threads included), beside the
    // wall-time ratios: on a machine whose cores the broker shares, a replay that spreads over more threads can
    // only be as much faster as its CPU time per message allows.
    Series kcat_cpu, one_cpu, two_cpu;
    for (int run = 0; run < context.options.runs; ++run) {
        const std::string kcat_topic = fresh_topic("kcat-produce");
        const std::string one_topic = fresh_topic("replay-1");
        const std::string two_topic = fresh_topic("replay-2");
        // Two partitions, so that two workers each have their own; kcat and one worker write to one of them.
        context.broker.create_topics({kcat_topic, one_topic, two_topic}, 2);

        ChildOptions kcat_options;
        kcat_options.stderr_path = context.work_file("kcat-produce.err");
        // `-l` sends the file line by line, one message each, and `-K` splits every line at its
        // first tab into key and payload. Without `-l` the whole file would go out as a single
        // message and the count below would fail.
        const ChildExit kcat_exit = run_checked({"kcat", "-P", "-b", context.broker.bootstrap(), "-t", kcat_topic,
                                                 "-K", "\t", "-l", stream.path},
                                                std::chrono::minutes(20), kcat_options);
        const double kcat = kcat_exit.wall_seconds;
        // The rates below divide the full event count by the elapsed time, so a short delivery
        // would look like a faster run if it were not stopped here.
        expect_delivered(context, kcat_topic, stream.events, "kcat");

        ReplaySettings settings;
        const ChildExit one_exit = run_generator(context, stream.set, one_topic, settings, "replay-1");
        const double ours_one = one_exit.wall_seconds;
        expect_delivered(context, one_topic, stream.events, "the generator (1 worker)");
        // The same settings object serves both runs, so the worker count is the only setting that
        // differs. The one-worker run has to come first, while the default still holds.
        settings.workers = 2;
        const ChildExit two_exit = run_generator(context, stream.set, two_topic, settings, "replay-2");
        const double ours_two = two_exit.wall_seconds;
        expect_delivered(context, two_topic, stream.events, "the generator (2 workers)");
        context.broker.delete_topics({kcat_topic, one_topic, two_topic});

        const double events = static_cast<double>(stream.events);
        // CPU seconds per message, scaled to microseconds: 4 s of CPU for 2,000,000 events is 2 us
        // each. With several busy threads the CPU time can exceed the wall time.
        kcat_cpu.values.push_back(kcat_exit.cpu_seconds / events * 1e6);
        one_cpu.values.push_back(one_exit.cpu_seconds / events * 1e6);
        two_cpu.values.push_back(two_exit.cpu_seconds / events * 1e6);
        for (Figure* figure : {&one, &two}) figure->anchor.values.push_back(events / kcat);
        one.ours.values.push_back(events / ours_one);
        two.ours.values.push_back(events / ours_two);
        // Seconds of kcat over seconds of the generator equals the generator's rate over kcat's,
        // because the event count cancels out. With kcat at 10 s and the generator at 8 s the
        // ratio is 1.25; above 1 the generator is faster.
        one.ratio.values.push_back(kcat / ours_one);
        two.ratio.values.push_back(kcat / ours_two);
    }
    one.notes.push_back("CPU time per message (user + system of the process), median [min .. max]: generator " +
                        cpu_per_message(one_cpu) + "; kcat " + cpu_per_message(kcat_cpu));
    two.notes.push_back("CPU time per message, median [min .. max]: generator (2 workers) " +
                        cpu_per_message(two_cpu) + "; kcat " + cpu_per_message(kcat_cpu));
    report.figures.push_back(one);
    report.figures.push_back(two);
}

void bench_generator_memory(Context& context, Report& report) {
    const auto& scale = context.scale;
    const DataSet large = synth_set(context, scale.memory_large_cascades, 10);
    const DataSet small = synth_set(context, scale.memory_small_cascades, 3);
    // Index files first (number_of_threads 0: index and shuffle only), so the measured runs only replay.
    ReplaySettings prepare;
    // The topic name is only a placeholder here, as no worker replays into it. Both sets are
    // prepared before the first measured run, so that the peak of indexing does not count as the
    // peak of replay.
    prepare.workers = 0;
    run_generator(context, large, "unused", prepare, "memory-prepare");
    run_generator(context, small, "unused", prepare, "memory-prepare");

    Figure figure;
    figure.id = "6";
    figure.name = "Memory: generator peak RSS, " + short_count(large.tweet_count) + " tweets versus " +
                  short_count(small.tweet_count) + ", same cache parameters";
    figure.ours_what = "peak RSS, " + short_count(large.tweet_count) + " tweets";
    figure.anchor_what = "peak RSS, " + short_count(small.tweet_count) + " tweets";
    figure.set_unit("MiB");
    figure.goal = {Goal::Kind::at_most, 1.2, "ratio <= 1.2"};
    figure.notes.push_back("1 worker, acceleration 1e12, default cache parameters (1000 x 10 pages); " +
                           std::to_string(large.cascade_count) + " versus " + std::to_string(small.cascade_count) +
                           " cascades");

    for (int run = 0; run < context.options.runs; ++run) {
        // Slot 0 belongs to the large set and slot 1 to the small one, purely by the order of the
        // list in the loop below. Reordering that list would turn the ratio upside down.
        double peaks[2] = {0, 0};
        int which = 0;
        for (const DataSet* set : {&large, &small}) {
            const std::string topic = fresh_topic("memory-replay");
            context.broker.create_topics({topic}, 1);
            const auto exit = run_generator(context, *set, topic, {}, "memory-replay");
            // A peak is comparable only if the whole set went through the process, so an
            // incomplete replay stops the benchmark.
            expect_delivered(context, topic, set->tweet_count, "the generator");
            context.broker.delete_topics({topic});
            // KiB to MiB: 51200 KiB becomes 50. If the large set peaks at 55 MiB and the small one
            // at 50, the ratio is 1.1 and within the goal.
            peaks[which++] = static_cast<double>(exit.peak_rss_kib) / 1024;
        }
        figure.ours.values.push_back(peaks[0]);
        figure.anchor.values.push_back(peaks[1]);
        figure.ratio.values.push_back(peaks[0] / peaks[1]);
    }
    report.figures.push_back(figure);
}

void bench_pacing(Context& context, Report& report) {
    const auto& scale = context.scale;
    // One-second gaps: at these accelerations every wait is a fraction of a millisecond (0.5 ms at 2000) or not a
    // whole number of them (1.67 ms at 600), so a pacing that rounds each wait would drift from the schedule.
    const DataSet set = pacing_data_set(context.options.data_dir, scale.pacing_cascades, scale.pacing_tweets,
                                        scale.pacing_spacing);
    // A cascade of n tweets has n - 1 gaps, and none is added between cascades, since each starts
    // where the previous one ended. Two cascades of 4 tweets give 6 gaps. A cascade needs at least
    // two tweets, or the schedule is 0 and the ratio has no divisor. The cast comes first so that
    // the product is computed in 64 bits.
    const std::int64_t gaps = static_cast<std::int64_t>(scale.pacing_cascades) * (scale.pacing_tweets - 1);
    const std::pair<const char*, double> accelerations[] = {{"8a", 600}, {"8b", 2000}};
    for (const auto& [id, acceleration] : accelerations) {
        ReplaySettings settings;
        settings.acceleration = acceleration;
        settings.start_range_minutes = 0;  // no random start: each cascade starts where the previous one ended
        // Cascades must follow one another: if two ran at once, their waits would overlap and the
        // replay would end before the summed schedule.
        settings.in_flight = 1;
        // 1200 gaps of 1 s take 2 s at acceleration 600 and 0.6 s at 2000.
        const double schedule = static_cast<double>(gaps) * scale.pacing_spacing / acceleration;

        Figure figure;
        figure.id = id;
        figure.name = "Pacing: replay of a known schedule of " + std::to_string(scale.pacing_spacing) +
                      " s gaps at acceleration " + std::to_string(static_cast<int>(acceleration));
        figure.ours_what = "first to last message, producer timestamps";
        figure.anchor_what = "the schedule";
        figure.set_unit("s");
        figure.goal = {Goal::Kind::within, 0.01, "within 1 %"};
        figure.notes.push_back(std::to_string(scale.pacing_cascades) + " cascades of " +
                               std::to_string(scale.pacing_tweets) + " tweets " + std::to_string(scale.pacing_spacing) +
                               " s apart, one in flight, no random start: " + std::to_string(gaps) + " waits of " +
                               human(1000.0 * scale.pacing_spacing / acceleration, "ms"));

        Series process;
        for (int run = 0; run < context.options.runs; ++run) {
            const std::string topic = fresh_topic("pacing");
            // With one partition the offsets order the whole replay, so the first and last offsets
            // are its first and last messages.
            context.broker.create_topics({topic}, 1);
            const auto exit = run_generator(context, set, topic, settings, "pacing");
            expect_delivered(context, topic, set.tweet_count, "the generator");
            // The delivery check before this ensures that offset `tweet_count - 1` exists and is
            // the last. The topic can go only after the stamps are read.
            const auto stamps = context.broker.timestamps(topic, {0, set.tweet_count - 1});
            context.broker.delete_topics({topic});
            // Timestamps are in milliseconds. Taking the difference between two messages leaves
            // start-up and the final flush out of the measured time.
            const double wall = static_cast<double>(stamps[1] - stamps[0]) / 1000;
            figure.ours.values.push_back(wall);
            figure.anchor.values.push_back(schedule);
            figure.ratio.values.push_back(wall / schedule);
            process.values.push_back(exit.wall_seconds);
        }
        process.unit = "s";
        figure.notes.push_back("whole generator process: " + human(process.median(), "s") +
                               " (start-up and final flush included)");
        report.figures.push_back(figure);
    }
}

}  // namespace bench
