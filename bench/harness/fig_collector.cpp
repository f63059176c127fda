// Figures 4, 5 and 7: the collector's consumption of a pre-filled topic against kcat consuming it, its posts
// (each flushed) against a minimal produce-and-flush loop, and its memory per stored event.
//
// The collector is measured from outside: from its start until what it publishes shows in its output topics.
// Its last input is a marker cascade (data_sets.hpp) that makes it publish one final series once it has
// processed everything before it, or, for the posts, the known number of posts of the stream.

#include <signal.h>

#include <fstream>
#include <memory>
#include <thread>

#include "child_process.hpp"
#include "context.hpp"
#include "data_sets.hpp"
#include "generator_run.hpp"

namespace bench {

namespace {

struct CollectorSettings {
    std::string in;
    std::string out_series;
    std::string out_properties;
    std::vector<int> windows;
    std::int64_t terminated = 0;
    std::int64_t min_cascade_size = 1;
};

// A running collector on fresh output topics and a fresh consumer group.
class CollectorRun {
public:
    CollectorRun(Context& context, CollectorSettings settings, const std::string& log_name)
        : context_(context), settings_(std::move(settings)) {
        settings_.out_series = fresh_topic("series");
        settings_.out_properties = fresh_topic("properties");
        context.broker.create_topics({settings_.out_series, settings_.out_properties}, 1);
        const std::string config = context.work_file(log_name + ".ini");
        {
            std::ofstream out(config);
            out << "[kafka]\nbrokers=" << context.broker.bootstrap() << "\n[topic]\nin=" << settings_.in
                << "\nout_series=" << settings_.out_series << "\nout_properties=" << settings_.out_properties
                << "\n[times]\n";
            for (const int window : settings_.windows) out << "observation=" << window << '\n';
            out << "terminated=" << settings_.terminated << "\n[cascade]\nmin_cascade_size=" << settings_.min_cascade_size
                << "\n[consumerConfig]\noffset_reset=earliest\ngroup_id=" << fresh_topic("group") << '\n';
            if (!out) throw std::runtime_error("cannot write \"" + config + "\"");
        }
        ChildOptions options;
        options.stdout_path = context.work_file(log_name + ".out");
        options.stderr_path = context.work_file(log_name + ".err");
        err_path_ = options.stderr_path;
        child_ = std::make_unique<Child>(std::vector<std::string>{context.program("collector"), config}, options);
    }

    // Seconds from the collector's start until its output topics hold `posts` messages.
    double seconds_until_posts(std::int64_t posts, std::chrono::milliseconds timeout) {
        const auto seen = context_.broker.wait_for_end_offset(outputs(), posts, timeout, [this] {
            if (!child_->running()) throw std::runtime_error("the collector ended early (see " + err_path_ + ")");
        });
        return std::chrono::duration<double>(seen - child_->started()).count();
    }

    long resident_kib() const { return child_->resident_kib(); }

    // Stops the collector (SIGTERM: it closes its consumer and exits 0), then checks that its output topics hold
    // exactly `posts` messages. Removes its topics.
    void stop(std::int64_t posts) {
        child_->signal(SIGTERM);
        const ChildExit exit = child_->wait(std::chrono::seconds(60));
        if (!exit.exited_zero())
            throw std::runtime_error("the collector ended with " + exit.describe() + " (see " + err_path_ + ")");
        const std::int64_t published = context_.broker.end_offset(outputs());
        context_.broker.delete_topics(outputs());
        if (published != posts)
            throw std::runtime_error("the collector published " + std::to_string(published) + " messages, expected " +
                                     std::to_string(posts));
    }

private:
    std::vector<std::string> outputs() const { return {settings_.out_series, settings_.out_properties}; }

    Context& context_;
    CollectorSettings settings_;
    std::string err_path_;
    std::unique_ptr<Child> child_;
};

constexpr auto collector_timeout = std::chrono::minutes(15);

}  // namespace

void bench_collection(Context& context, Report& report) {
    const ReplayStream& stream = replay_stream(context);
    // No cascade of the replay reaches this size, so none is published; only the marker cascade is.
    const std::int64_t min_cascade_size = stream.set.largest_cascade + 1;
    constexpr std::int64_t terminated = 3600;
    const std::string path = context.work_file("collection-events.txt");
    std::int64_t events = stream.events;
    {
        std::filesystem::copy_file(stream.path, path, std::filesystem::copy_options::overwrite_existing);
        std::ofstream out(path, std::ios::app);
        events += write_marker(out, "1", min_cascade_size, terminated);
    }
    const std::string topic = fresh_topic("collect-in");
    context.broker.create_topics({topic}, 1);
    context.fill_topic(topic, path, events);

    Figure figure;
    figure.id = "4";
    figure.name = "Collection of a pre-filled topic of " + short_count(events) + " events, no posts";
    figure.ours_what = "collector, start to marker";
    figure.anchor_what = "kcat -G consuming to /dev/null";
    figure.set_unit("events/s");
    figure.goal = {Goal::Kind::at_least, 0.5, "ratio >= 0.5"};
    figure.notes.push_back("the generator's events plus a marker cascade of " + std::to_string(min_cascade_size) +
                           " events; no windows, min_cascade_size " + std::to_string(min_cascade_size) +
                           ", terminated " + std::to_string(terminated) + "; both join a fresh consumer group");

    for (int run = 0; run < context.options.runs; ++run) {
        ChildOptions kcat_options;
        kcat_options.stderr_path = context.work_file("kcat-consume.err");
        const double kcat = run_checked({"kcat", "-b", context.broker.bootstrap(), "-G", fresh_topic("kcat-group"), "-X",
                                         "auto.offset.reset=earliest", "-e", "-q", topic},
                                        collector_timeout, kcat_options)
                                .wall_seconds;
        CollectorRun collector(context, {topic, "", "", {}, terminated, min_cascade_size}, "collection");
        const double ours = collector.seconds_until_posts(1, collector_timeout);
        collector.stop(1);
        figure.anchor.values.push_back(static_cast<double>(events) / kcat);
        figure.ours.values.push_back(static_cast<double>(events) / ours);
        figure.ratio.values.push_back(kcat / ours);
    }
    context.broker.delete_topics({topic});
    report.figures.push_back(figure);
}

void bench_posts(Context& context, Report& report) {
    // Every event starts its own cascade, 2 s after the previous one. With the window 0 and a termination delay of
    // 3 s, event i posts the partial series of cascade i-1, retires cascade i-2 (final series and one size
    // message): three posts per event from the third on, one for the second.
    const std::int64_t events = context.scale.post_events;
    const std::int64_t posts = 1 + 3 * (events - 2);
    const std::string path = context.options.data_dir + "/posts-" + std::to_string(events) + ".txt";
    cached_file(path, [&](std::ostream& out) {
        Event event;
        event.key = "0";
        event.msg = "post benchmark message";
        for (std::int64_t i = 0; i < events; ++i) {
            event.t = 2 * i;
            event.tweet_id = std::to_string(i);
            event.cascade = i;
            write_event(out, event);
        }
    });
    const std::string topic = fresh_topic("posts-in");
    context.broker.create_topics({topic}, 1);
    context.fill_topic(topic, path, events);
    // About the mean size of the collector's posts on this stream (series of one event and size texts).
    constexpr int payload_bytes = 110;

    Figure figure;
    figure.id = "5";
    figure.name = "Posts: the collector publishing with its flush after every message";
    figure.ours_what = "collector, " + std::to_string(posts) + " posts";
    figure.anchor_what = "produce + flush loop, " + std::to_string(payload_bytes) + " B";
    figure.set_unit("posts/s");
    figure.goal = {Goal::Kind::at_least, 0.9, "ratio >= 0.9"};
    figure.notes.push_back(std::to_string(events) + " events, each a new cascade: window 0, terminated 3, "
                           "min_cascade_size 1; 3 posts per event (partial, final, size)");

    Series first_post{"s", {}};
    Series steady{"posts/s", {}};
    for (int run = 0; run < context.options.runs; ++run) {
        const std::string anchor_topic = fresh_topic("flush-loop");
        context.broker.create_topics({anchor_topic}, 1);
        ChildOptions loop_options;
        loop_options.stderr_path = context.work_file("flush-loop.err");
        const double loop = run_checked({context.program("bench-flush-loop"), context.broker.bootstrap(), anchor_topic,
                                         std::to_string(posts), std::to_string(payload_bytes)},
                                        collector_timeout, loop_options)
                                .wall_seconds;
        const std::int64_t delivered = context.broker.end_offset(anchor_topic);
        context.broker.delete_topics({anchor_topic});
        if (delivered != posts)
            throw std::runtime_error("the flush loop delivered " + std::to_string(delivered) + " of " + std::to_string(posts));

        CollectorRun collector(context, {topic, "", "", {0}, 3, 1}, "posts");
        const double first = collector.seconds_until_posts(1, collector_timeout);
        const double ours = collector.seconds_until_posts(posts, collector_timeout);
        collector.stop(posts);
        first_post.values.push_back(first);
        steady.values.push_back(static_cast<double>(posts - 1) / (ours - first));
        figure.anchor.values.push_back(static_cast<double>(posts) / loop);
        figure.ours.values.push_back(static_cast<double>(posts) / ours);
        figure.ratio.values.push_back(loop / ours);
    }
    figure.notes.push_back("collector: first post " + human(first_post.median(), "s") + " after its start, then " +
                           human(steady.median(), "posts/s") + " (medians)");
    context.broker.delete_topics({topic});
    report.figures.push_back(figure);
}

void bench_collector_memory(Context& context, Report& report) {
    constexpr int events_per_cascade = 10;
    // Far beyond the stream's times: no cascade of source 0 is ever over.
    constexpr std::int64_t terminated = 2'000'000'000;
    // The open-cascade RSS of the previous size, to tell the marginal cost of a stored event from what does not
    // grow with the cascades.
    double previous_open_mib = 0;
    std::int64_t previous_cascades = 0;
    for (const std::int64_t cascades : context.scale.open_cascades) {
        // The same stream twice: once as it is, once with every event a "retweet" of an unknown cascade, which
        // the collector decodes and drops. Same bytes through the client, nothing stored: the difference of the
        // two resident sizes is what the open cascades hold.
        std::string topics[2];
        std::int64_t events = 0;
        for (const bool open : {true, false}) {
            const std::string path = context.options.data_dir + "/cascades-" + (open ? "open-" : "dropped-") +
                                     std::to_string(cascades) + ".txt";
            cached_file(path, [&](std::ostream& out) {
                Event event;
                event.key = "0";
                event.msg = "night data story here match";  // a typical message of the synthesizer
                for (std::int64_t c = 0; c < cascades; ++c) {
                    event.tweet_id = std::to_string(c);
                    event.cascade = c;
                    event.t = c;
                    for (int i = 0; i < events_per_cascade; ++i) {
                        event.first = open && i == 0;
                        write_event(out, event);
                    }
                }
                write_marker(out, "1", 1, terminated);
            });
            events = cascades * events_per_cascade + 2;
            topics[open ? 0 : 1] = fresh_topic(open ? "open-cascades" : "dropped-events");
            context.broker.create_topics({topics[open ? 0 : 1]}, 1);
            context.fill_topic(topics[open ? 0 : 1], path, events);
        }

        Figure figure;
        figure.id = "7 (" + short_count(cascades) + ")";
        figure.name = "Memory: collector RSS growth per stored event, " + short_count(cascades) + " open cascades of " +
                      std::to_string(events_per_cascade) + " events";
        figure.ours_what = "RSS growth / stored events";
        figure.anchor_what = "two doubles";
        figure.set_unit("B/event");
        figure.goal = {Goal::Kind::at_most, 4, "<= 64 B/event"};
        Series open_rss;
        Series dropped_rss;
        open_rss.unit = dropped_rss.unit = "MiB";

        for (int run = 0; run < context.options.runs; ++run) {
            long resident[2] = {0, 0};
            for (int which = 0; which < 2; ++which) {
                CollectorRun collector(context, {topics[which], "", "", {}, terminated, 1}, "memory");
                collector.seconds_until_posts(1, collector_timeout);
                resident[which] = collector.resident_kib();
                collector.stop(1);
            }
            const double per_event = static_cast<double>(resident[0] - resident[1]) * 1024 /
                                     static_cast<double>(cascades * events_per_cascade);
            figure.ours.values.push_back(per_event);
            figure.anchor.values.push_back(16);
            figure.ratio.values.push_back(per_event / 16);
            open_rss.values.push_back(static_cast<double>(resident[0]) / 1024);
            dropped_rss.values.push_back(static_cast<double>(resident[1]) / 1024);
        }
        figure.notes.push_back("RSS with the cascades open " + human(open_rss.median(), "MiB") + ", same stream dropped " +
                               human(dropped_rss.median(), "MiB") + " (medians)");
        if (previous_cascades != 0) {
            const double marginal = (open_rss.median() - previous_open_mib) * 1024 * 1024 /
                                    static_cast<double>((cascades - previous_cascades) * events_per_cascade);
            figure.notes.push_back("growth of the open-cascade RSS since " + short_count(previous_cascades) +
                                   " cascades: " + human(marginal, "B/event"));
        }
        previous_open_mib = open_rss.median();
        previous_cascades = cascades;
        context.broker.delete_topics({topics[0], topics[1]});
        report.figures.push_back(figure);
    }
}

}  // namespace bench
