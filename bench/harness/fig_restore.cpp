// Figure 9 (restore): the time the exactly-once collector takes to rebuild a saved state of many open cascades,
// against kcat reading the same state partitions.

#include <regex>
#include <thread>

#include "child_process.hpp"
#include "context.hpp"
#include "data_sets.hpp"
#include "mode_run.hpp"

namespace bench {

// One collector run first builds and saves the state; each measured run then starts another
// collector on that state and reads the restore time from its log.
void bench_restore(Context& context, Report& report) {
    constexpr auto run_timeout = std::chrono::minutes(20);
    // Cascades of 10 events that never end (the delay is beyond every time of the stream): all of them stay in the
    // state.
    constexpr int events_per_cascade = 10;
    constexpr std::int64_t terminated = 2'000'000'000;
    const std::int64_t stored = context.options.quick ? 100'000 : 1'000'000;
    const std::int64_t cascades = stored / events_per_cascade;
    // The event count is part of the name, so the quick and the full input do not share a file.
    const std::string path = context.options.data_dir + "/restore-" + std::to_string(stored) + ".txt";
    cached_file(path, [&](std::ostream& out) {
        Event event;
        event.key = "0";
        event.msg = "night data story here match";
        for (std::int64_t c = 0; c < cascades; ++c) {
            event.tweet_id = std::to_string(c);
            event.cascade = c;
            event.t = c;
            for (int i = 0; i < events_per_cascade; ++i) {
                // Only the first of the ten events opens the cascade; all ten carry the same time,
                // and times rise from cascade to cascade.
                event.first = i == 0;
                write_event(out, event);
            }
        }
        write_marker(out, "1", 1, terminated);
    });
    const std::string topic = fresh_topic("restore-in");
    context.broker.create_topics({topic}, 1);
    // The 2 stands for the marker's events and must match what `write_marker` writes: 100,000
    // stored events make 100,002 messages.
    context.fill_topic(topic, path, stored + 2);

    // The saving run and all restoring runs share these settings, so they have the same group and
    // state topic. A fresh group per run would break that link.
    ModeSettings settings{topic, {}, terminated, 1, fresh_topic("restore-group"), true};
    {
        // The scope ends this collector before any restore is timed. Its outputs are removed, but
        // the state topic is kept for the runs below.
        ModeRun first(context, settings, "restore-save");
        first.wait_for_end(1, run_timeout);
        first.stop();
        first.remove_outputs();
    }

    Figure figure;
    figure.id = "9 (restore)";
    figure.name = "Exactly once: rebuilding a saved state of " + short_count(stored) + " events (" +
                  short_count(cascades) + " open cascades)";
    figure.ours_what = "collector's restore";
    figure.anchor_what = "kcat -C reading the state partitions";
    figure.set_unit("s");
    figure.goal = {Goal::Kind::at_most, 1.2, "ratio <= 1.2"};
    // Both patterns follow the wording of the collector's log; if that changes, the wait below
    // ends in the error. Group 2 is the event count checked later.
    const std::regex restored("restored (\\d+) open cascades \\((\\d+) events\\)");
    const std::regex elapsed("state restored in (\\d+) ms");
    for (int run = 0; run < context.options.runs; ++run) {
        ChildOptions kcat_options;
        kcat_options.stderr_path = context.work_file("kcat-state.err");
        const double kcat = run_checked({"kcat", "-C", "-b", context.broker.bootstrap(), "-t", settings.state_topic(),
                                         "-o", "beginning", "-X", "isolation.level=read_committed", "-e", "-q"},
                                        run_timeout, kcat_options)
                                .wall_seconds;
        ModeRun again(context, settings, "restore-load");
        const auto deadline = Clock::now() + std::chrono::minutes(5);
        std::smatch count, time;
        // The matches hold iterators into this string, so it lives outside the loop and must not
        // change once both are found.
        std::string text;
        while (Clock::now() < deadline) {
            text = again.standard_error();
            if (std::regex_search(text, time, elapsed) && std::regex_search(text, count, restored)) break;
            // A collector that has exited will log nothing more, so there is no point in waiting
            // for the deadline.
            if (!again.child().running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        again.stop();
        again.remove_outputs();
        if (time.empty() || count.empty()) throw std::runtime_error("the collector did not say that it restored its state");
        // The marker's second tweet starts a cascade of one event that stays open too.
        if (std::stoll(count[2].str()) != stored + 1)
            throw std::runtime_error("the collector restored " + count[2].str() + " events, expected " +
                                     std::to_string(stored + 1));
        // 850 ms becomes 0.85 s; against 1 s for kcat the ratio is 0.85, and lower is better.
        const double ours = std::stod(time[1].str()) / 1000;
        figure.ours.values.push_back(ours);
        figure.anchor.values.push_back(kcat);
        figure.ratio.values.push_back(ours / kcat);
    }
    figure.notes.push_back("ours: the time the collector reports for its restore; kcat: its whole run, start-up "
                           "included, reading the one state partition with read_committed");
    // Every run reads the same saved state, so it is deleted only after the last one.
    context.broker.delete_topics({topic, settings.state_topic()});
    report.figures.push_back(figure);
}

}  // namespace bench
