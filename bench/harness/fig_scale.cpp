// The scale benchmark (./run bench --scale): a synthesized data set of tens of millions of tweets whose cascade
// sizes are as heavy-tailed as real retweet data, replayed at full speed by 4 generator workers into 4
// partitions, then collected by one collector in each delivery mode. Goal: each mode collects the whole set in
// under 5 minutes.

#include <filesystem>
#include <fstream>
#include <iostream>

#include "child_process.hpp"
#include "context.hpp"
#include "data_sets.hpp"
#include "generator_run.hpp"
#include "mode_run.hpp"
#include "topic_reader.hpp"

namespace bench {

namespace {

constexpr int partitions = 4;
constexpr auto run_timeout = std::chrono::minutes(90);
constexpr double goal_seconds = 300;

// Model options of the data set. Real retweet data sets are usually gathered by keeping the tweets that reached
// some 50 retweets, and their sizes then spread over three orders of magnitude: --min-size 50 makes the same cut,
// a branching factor of 0.95 (near critical) gives the power-law tail of sizes, and --max-events 100000 lets the
// largest cascades grow to tens of thousands of events instead of stopping at the default 10000. The mean
// cascade then holds about 100 tweets.
const std::vector<std::string> model_options{"--min-size", "50", "--n-star", "0.95", "--max-events", "100000"};
constexpr std::int64_t mean_cascade_tweets = 100;

// Bytes of disk a replayed tweet takes at most on the way: its data set line and index entry, the input topic,
// the outputs and the state topic.
constexpr std::int64_t disk_bytes_per_tweet = 700;

void check_disk(const std::string& folder, std::int64_t tweets) {
    const auto space = std::filesystem::space(folder);
    const auto needed = static_cast<std::uintmax_t>(tweets * disk_bytes_per_tweet);
    if (space.available < needed)
        throw std::runtime_error("folder \"" + folder + "\" has " + std::to_string(space.available >> 30) +
                                 " GiB free; the scale benchmark of " + short_count(tweets) + " tweets needs about " +
                                 std::to_string(needed >> 30) + " GiB (use --scale-events to make it smaller)");
}

std::string mib(long kib) { return human(static_cast<double>(kib) / 1024, "MiB"); }

}  // namespace

void bench_scale(Context& context, Report& report) {
    const std::int64_t cascades = std::max<std::int64_t>(1, context.options.scale_events / mean_cascade_tweets);
    check_disk(context.options.data_dir, context.options.scale_events);
    const DataSet set = synth_set(context, cascades, 35, model_options);
    // Index and shuffle first (no worker): the replay below only sends.
    ReplaySettings prepare;
    prepare.workers = 0;
    run_generator(context, set, "unused", prepare, "scale-prepare", 60);

    const std::string topic = fresh_topic("scale-in");
    context.broker.create_topics({topic}, partitions);
    ReplaySettings replay;
    replay.workers = partitions;  // worker i writes to partition i
    std::cerr << "bench: replaying " << set.tweet_count << " tweets with " << replay.workers << " workers\n";
    const double replay_seconds = run_generator(context, set, topic, replay, "scale-replay", 90).wall_seconds;
    std::int64_t events = context.broker.end_offset(topic);
    if (events != set.tweet_count)
        throw std::runtime_error("the generator delivered " + std::to_string(events) + " of " +
                                 std::to_string(set.tweet_count) + " tweets to topic \"" + topic + "\"");

    // One marker per partition, keyed as the partition's worker: the run is over when all four are published.
    const ModeSettings base{topic, {3600, 21600}, 86400, 10, "", false};
    for (int p = 0; p < partitions; ++p) {
        const std::string path = context.work_file("scale-marker-" + std::to_string(p) + ".txt");
        std::ofstream out(path);
        const std::int64_t marker = write_marker(out, std::to_string(p), base.min_cascade_size, base.terminated);
        out.close();
        context.fill_topic(topic, path, marker, p);
        events += marker;
    }
    ChildOptions kcat_options;
    kcat_options.stderr_path = context.work_file("kcat-scale.err");
    const double kcat = run_checked({"kcat", "-C", "-b", context.broker.bootstrap(), "-t", topic, "-o", "beginning",
                                     "-e", "-q"},
                                    run_timeout, kcat_options)
                            .wall_seconds;

    std::vector<Published> published;
    std::vector<Figure> figures;
    for (const bool exactly : {false, true}) {
        ModeSettings settings = base;
        settings.group = fresh_topic("scale-group");
        settings.exactly_once = exactly;
        const std::string mode = exactly ? "exactly once" : "at least once";
        std::cerr << "bench: collecting " << events << " events, " << mode << '\n';
        ModeRun collector(context, settings, exactly ? "scale-eos" : "scale-alo");
        const double seconds = collector.wait_for_end(partitions, run_timeout);
        const ChildExit exit = collector.stop();
        published.push_back(collector.published());
        collector.remove_outputs();

        Figure figure;
        figure.id = exactly ? "S (exactly once)" : "S (at least once)";
        figure.name = "Scale: " + short_count(events) + " events in " + std::to_string(partitions) +
                      " partitions collected by one collector, " + mode;
        figure.ours_what = "collector, start to last result";
        figure.anchor_what = "the 5 minute goal";
        figure.set_unit("s");
        figure.goal = {Goal::Kind::at_most, 1, "<= 5 min"};
        figure.ours.values.push_back(seconds);
        figure.anchor.values.push_back(goal_seconds);
        figure.ratio.values.push_back(seconds / goal_seconds);
        figure.notes.push_back(human(static_cast<double>(events) / seconds, "events/s") + "; peak RSS " +
                               mib(exit.peak_rss_kib) + "; results published: " + std::to_string(published.back().series) +
                               " series and " + std::to_string(published.back().sizes) + " sizes");
        if (exactly) {
            // What is left of the state topic once the run is over: the broker compacts it as it goes, so this
            // is less than what was written (figure 9 measures that).
            const std::string state_topic = settings.state_topic();
            const std::int64_t records = context.broker.end_offset(state_topic);
            const TopicTally kept = read_topic(context.broker.bootstrap(), state_topic, partitions,
                                               Isolation::read_uncommitted, run_timeout);
            context.broker.delete_topics({state_topic});
            figure.notes.push_back("state topic: " + std::to_string(records) + " offsets written; " +
                                   std::to_string(kept.records) + " records of " + std::to_string(kept.bytes()) +
                                   " key and value bytes still in its log after the run (" +
                                   human(static_cast<double>(kept.bytes()) / static_cast<double>(events), "B/event") +
                                   ")");
        }
        figures.push_back(figure);
    }
    context.broker.delete_topics({topic});

    const std::string same = published[0].total() == published[1].total() && published[0].series == published[1].series
                                 ? "both modes published the same number of results"
                                 : "THE MODES PUBLISHED DIFFERENT NUMBERS OF RESULTS";
    for (auto& figure : figures) {
        figure.notes.push_back(same);
        figure.notes.push_back(std::to_string(set.cascade_count) + " cascades (largest " +
                               std::to_string(set.largest_cascade) + " tweets), synth " + [] {
                                   std::string text;
                                   for (const auto& word : model_options) text += word + " ";
                                   return text;
                               }() + "--seed 35; replayed by " + std::to_string(partitions) +
                               " workers at acceleration 1e12 in " + human(replay_seconds, "s") + " (" +
                               human(static_cast<double>(set.tweet_count) / replay_seconds, "events/s") + ")");
        figure.notes.push_back("kcat -C reads the input in " + human(kcat, "s") + " (" +
                               human(static_cast<double>(events) / kcat, "events/s") + ")");
        figure.notes.push_back("windows 3600 and 21600 s, terminated 86400 s, min_cascade_size 10; exactly once "
                               "commits every 100 ms");
        report.figures.push_back(figure);
    }
}

}  // namespace bench
