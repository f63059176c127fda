// Figure 9: the collector end to end with its outputs, in each delivery mode, on a synthesized stream of millions
// of events, against kcat reading the same input; the bytes the exactly-once mode writes to its state topic per
// event; and (fig_restore.cpp) how fast it rebuilds a saved state.
//
// A run ends when the marker cascade's final series (data_sets.hpp) is visible to a read_committed reader and the
// output topics have stopped growing after it (mode_run.hpp): the marker is the last input, so by then every
// result is delivered, whether the mode sends results one by one, asynchronously or in transactions.

#include <fstream>

#include "child_process.hpp"
#include "context.hpp"
#include "data_sets.hpp"
#include "generator_run.hpp"
#include "mode_run.hpp"
#include "topic_reader.hpp"

namespace bench {

namespace {

constexpr auto run_timeout = std::chrono::minutes(30);

// Seconds kcat takes to read `topic` from its first to its last offset to /dev/null: without a group (`-C`), or
// joining a fresh one (`-G`).
double kcat_seconds(Context& context, const std::string& topic, bool group) {
    ChildOptions options;
    options.stderr_path = context.work_file("kcat-modes.err");
    std::vector<std::string> argv{"kcat", "-b", context.broker.bootstrap()};
    if (group)
        argv.insert(argv.end(), {"-G", fresh_topic("kcat-group"), "-X", "auto.offset.reset=earliest", "-e", "-q", topic});
    else
        argv.insert(argv.end(), {"-C", "-t", topic, "-o", "beginning", "-e", "-q"});
    return run_checked(argv, run_timeout, options).wall_seconds;
}

// Figure 4's collector rate when it ran in this invocation.
const Figure* collection_figure(const Report& report) {
    for (const auto& figure : report.figures)
        if (figure.id == "4") return &figure;
    return nullptr;
}

std::string percent(double fraction) { return std::to_string(static_cast<int>(fraction * 100 + 0.5)) + " %"; }

}  // namespace

void bench_modes(Context& context, Report& report) {
    // Synthesized cascades as the generator replays them (one worker), then the marker: two windows, a day's
    // termination delay and a threshold of 10, so that partial series, final series and sizes are all published.
    // The full run reads over 2 million events, so that the start and the group join are a small part of it.
    const std::int64_t cascades = context.options.quick ? 5'000 : 550'000;
    const ModeSettings base{"", {3600, 21600}, 86400, 10, "", false};
    const DataSet set = synth_set(context, cascades, 9);
    const std::string topic = fresh_topic("modes-in");
    context.broker.create_topics({topic}, 1);
    run_generator(context, set, topic, {}, "modes-render");
    const std::string marker_path = context.work_file("modes-marker.txt");
    std::int64_t events = context.broker.end_offset(topic);
    {
        std::ofstream out(marker_path);
        const std::int64_t marker = write_marker(out, "1", base.min_cascade_size, base.terminated);
        out.close();
        context.fill_topic(topic, marker_path, marker);
        events += marker;
    }
    const TopicTally input = read_topic(context.broker.bootstrap(), topic, 1, Isolation::read_uncommitted, run_timeout);
    if (input.records != events)
        throw std::runtime_error("topic \"" + topic + "\" reads back " + std::to_string(input.records) + " of its " +
                                 std::to_string(events) + " events");

    Figure alo, eos;
    for (Figure* figure : {&alo, &eos}) {
        const bool exactly = figure == &eos;
        figure->id = exactly ? "9 (exactly once)" : "9 (at least once)";
        figure->name = std::string("Collector end to end with its outputs, ") +
                       (exactly ? "exactly once (transactions of 100 ms)" : "at least once") + ", " +
                       short_count(events) + " events";
        figure->ours_what = "collector, start to last result";
        figure->anchor_what = "kcat -C reading the input to /dev/null";
        figure->set_unit("events/s");
        figure->goal = exactly ? Goal{Goal::Kind::at_least, 0.4, "ratio >= 0.4"}
                               : Goal{Goal::Kind::at_least, 0.5, "ratio >= 0.5"};
        figure->notes.push_back(std::to_string(cascades) + " synthesized cascades replayed by one worker into one "
                                "partition; windows 3600 and 21600 s, terminated 86400 s, min_cascade_size 10");
        if (context.options.scrape_metrics)
            figure->notes.push_back("the collector serves /metrics ([report] metrics_address), scraped once a second");
    }
    Figure state;
    state.id = "9 (state bytes)";
    state.name = "Exactly once: state topic bytes written per input event, " + short_count(events) + " events";
    state.ours_what = "state keys + values / input events";
    state.anchor_what = "input key + payload / event";
    state.set_unit("B/event");
    state.goal = {Goal::Kind::at_most, 2, "ratio <= 2"};

    // The broker's default segment size: a log that grows past it may be compacted while it is read.
    constexpr double segment_bytes = 1024.0 * 1024 * 1024;
    // Bytes a record takes in the log beyond its key and value, at most (batch and record headers).
    constexpr double record_overhead = 80;
    bool past_segment = false;
    Series kcat_group{"events/s", {}};
    Series state_records{"records", {}};
    std::vector<std::string> differences;
    Published published_alo, published_eos;
    for (int run = 0; run < context.options.runs; ++run) {
        const double kcat = kcat_seconds(context, topic, false);
        kcat_group.values.push_back(static_cast<double>(events) / kcat_seconds(context, topic, true));
        for (Figure* figure : {&alo, &eos}) {
            ModeSettings settings = base;
            settings.input = topic;
            settings.group = fresh_topic("modes-group");
            settings.exactly_once = figure == &eos;
            settings.scrape_metrics = context.options.scrape_metrics;
            ModeRun collector(context, settings, settings.exactly_once ? "modes-eos" : "modes-alo");
            const double ours = collector.wait_for_end(1, run_timeout);
            collector.stop();
            (settings.exactly_once ? published_eos : published_alo) = collector.published();
            collector.remove_outputs();
            figure->anchor.values.push_back(static_cast<double>(events) / kcat);
            figure->ours.values.push_back(static_cast<double>(events) / ours);
            figure->ratio.values.push_back(kcat / ours);
            if (settings.exactly_once) {
                // Every record the run wrote, superseded ones and tombstones included: read_uncommitted from the
                // first offset. Compaction never touches a partition's active segment (1 GiB by default), which
                // holds the whole log of a fresh state topic of this size.
                const TopicTally written = read_topic(context.broker.bootstrap(), settings.state_topic(), 1,
                                                      Isolation::read_uncommitted, run_timeout);
                context.broker.delete_topics({settings.state_topic()});
                const double per_event = static_cast<double>(written.bytes()) / static_cast<double>(events);
                const double payload = static_cast<double>(input.bytes()) / static_cast<double>(events);
                state.ours.values.push_back(per_event);
                state.anchor.values.push_back(payload);
                state.ratio.values.push_back(per_event / payload);
                state_records.values.push_back(static_cast<double>(written.records));
                past_segment = past_segment || static_cast<double>(written.bytes()) +
                                                   record_overhead * static_cast<double>(written.records) >
                                                   segment_bytes;
            }
        }
        if (published_alo.total() != published_eos.total())
            differences.push_back("run " + std::to_string(run + 1) + ": at least once " +
                                  std::to_string(published_alo.total()) + ", exactly once " +
                                  std::to_string(published_eos.total()));
    }
    context.broker.delete_topics({topic});

    const std::string group_note = "second anchor, kcat -G joining a fresh group: " + human(kcat_group.median(), "events/s") +
                                   " (median)";
    const std::string results_note =
        differences.empty() ? "both modes published the same results: " + std::to_string(published_eos.series) +
                                  " series and " + std::to_string(published_eos.sizes) + " sizes (read_committed)"
                            : "the modes published different numbers of results: " + differences.front();
    const Figure* collection = collection_figure(report);
    for (Figure* figure : {&alo, &eos}) {
        figure->notes.push_back(group_note);
        figure->notes.push_back(results_note);
        if (collection != nullptr)
            figure->notes.push_back("figure 4 (the collector alone, no posts) read " +
                                    human(collection->ours.median(), "events/s") + " in this invocation: this mode "
                                    "reaches " + percent(figure->ours.median() / collection->ours.median()) + " of it");
    }
    state.notes.push_back("the state topic read with read_uncommitted from its first offset after each run: " +
                          std::to_string(static_cast<std::int64_t>(state_records.median())) +
                          " records (median), tombstones included; a fresh topic's log of this size stays in its "
                          "active segment, which compaction never touches");
    if (past_segment)
        state.notes.push_back("the state log may have outgrown its first segment: compaction may have removed "
                              "records before they were read, so the figure may be low");
    state.notes.push_back("input: " + std::to_string(input.records) + " events, " + std::to_string(input.key_bytes) +
                          " key and " + std::to_string(input.value_bytes) + " payload bytes");
    report.figures.push_back(alo);
    report.figures.push_back(eos);
    report.figures.push_back(state);
}

void bench_guarantees(Context& context, Report& report) {
    bench_modes(context, report);
    bench_restore(context, report);
}

}  // namespace bench
