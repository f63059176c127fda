// Figure 9: the collector end to end with its outputs, in each delivery mode, on a realistic stream, against kcat
// consuming the same input; and the time the exactly-once mode takes to rebuild a saved state of many events.
//
// A run ends when the marker cascade's final series (data_sets.hpp) is visible to a read_committed reader: it is
// the last input, so the results before it are published (at least once: they left the one producer before it,
// the series in the same partition; exactly once: its transaction commits with or after theirs).

#include <signal.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "context.hpp"
#include "data_sets.hpp"
#include "generator_run.hpp"

namespace bench {

namespace {

constexpr auto run_timeout = std::chrono::minutes(20);

struct ModeSettings {
    std::string input;
    std::vector<int> windows;
    std::int64_t terminated = 0;
    std::int64_t min_cascade_size = 1;
    std::string group;
    bool exactly_once = false;
};

std::string write_config(Context& context, const ModeSettings& settings, const std::string& series,
                         const std::string& sizes, const std::string& name) {
    const std::string path = context.work_file(name + ".ini");
    std::ofstream out(path);
    out << "[kafka]\nbrokers=" << context.broker.bootstrap() << "\n[topic]\nin=" << settings.input
        << "\nout_series=" << series << "\nout_properties=" << sizes << "\n[times]\n";
    for (const int window : settings.windows) out << "observation=" << window << '\n';
    out << "terminated=" << settings.terminated << "\n[cascade]\nmin_cascade_size=" << settings.min_cascade_size
        << "\n[consumerConfig]\noffset_reset=earliest\ngroup_id=" << settings.group << '\n';
    if (settings.exactly_once)
        out << "[processing]\nguarantee=exactly_once\ntransactional_id=" << settings.group << "-bench\n";
    if (!out) throw std::runtime_error("cannot write \"" + path + "\"");
    return path;
}

// Reads `topic` (partition 0, read_committed) from its start until a payload holds `needle`; returns when it was
// seen. Calls `still_ok` between polls.
Clock::time_point wait_for_payload(const std::string& bootstrap, const std::string& topic, const std::string& needle,
                                   std::chrono::milliseconds timeout, const std::function<void()>& still_ok) {
    char errstr[512];
    KafkaPtr<rd_kafka_conf_t> conf(rd_kafka_conf_new());
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"bootstrap.servers", bootstrap}, {"group.id", fresh_topic("marker-reader")},
             {"isolation.level", "read_committed"}, {"enable.auto.commit", "false"}, {"log_level", "3"}}) {
        if (rd_kafka_conf_set(conf.get(), name.c_str(), value.c_str(), errstr, sizeof errstr) != RD_KAFKA_CONF_OK)
            throw std::runtime_error("marker reader option " + name + ": " + errstr);
    }
    // rd_kafka_new takes the configuration when it succeeds.
    KafkaPtr<rd_kafka_t> consumer(rd_kafka_new(RD_KAFKA_CONSUMER, conf.get(), errstr, sizeof errstr));
    if (!consumer) throw std::runtime_error(std::string("marker reader: ") + errstr);
    conf.release();
    rd_kafka_poll_set_consumer(consumer.get());
    KafkaPtr<rd_kafka_topic_partition_list_t> list(rd_kafka_topic_partition_list_new(1));
    rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), 0)->offset = RD_KAFKA_OFFSET_BEGINNING;
    check(rd_kafka_assign(consumer.get(), list.get()), "assigning the marker reader");
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        KafkaPtr<rd_kafka_message_t> message(rd_kafka_consumer_poll(consumer.get(), 100));
        if (message && message->err == RD_KAFKA_RESP_ERR_NO_ERROR && message->payload != nullptr) {
            const std::string_view payload(static_cast<const char*>(message->payload), message->len);
            if (payload.find(needle) != std::string_view::npos) {
                const auto seen = Clock::now();
                rd_kafka_consumer_close(consumer.get());
                return seen;
            }
        }
        still_ok();
    }
    throw std::runtime_error("no message holding \"" + needle + "\" in topic \"" + topic + "\" in time");
}

// A collector run on fresh output topics; `wait_for_marker` returns the seconds from its start until the marker's
// final series is visible.
class ModeRun {
public:
    ModeRun(Context& context, const ModeSettings& settings, const std::string& name)
        : context_(context), series_(fresh_topic("series")), sizes_(fresh_topic("sizes")) {
        context.broker.create_topics({series_, sizes_}, 1);
        ChildOptions options;
        options.stdout_path = context.work_file(name + ".out");
        options.stderr_path = err_path_ = context.work_file(name + ".err");
        child_ = std::make_unique<Child>(
            std::vector<std::string>{context.program("collector"), write_config(context, settings, series_, sizes_, name)},
            options);
    }

    double wait_for_marker() {
        const auto seen = wait_for_payload(context_.broker.bootstrap(), series_, "\"msg\":marker,", run_timeout, [this] {
            if (!child_->running()) throw std::runtime_error("the collector ended early (see " + err_path_ + ")");
        });
        return std::chrono::duration<double>(seen - child_->started()).count();
    }

    // SIGTERM; throws unless it exits 0. Removes its output topics.
    void stop() {
        child_->signal(SIGTERM);
        const ChildExit exit = child_->wait(std::chrono::seconds(60));
        context_.broker.delete_topics({series_, sizes_});
        if (!exit.exited_zero())
            throw std::runtime_error("the collector ended with " + exit.describe() + " (see " + err_path_ + ")");
    }

    std::string standard_error() const {
        std::ifstream in(err_path_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    Child& child() { return *child_; }

private:
    Context& context_;
    std::string series_, sizes_, err_path_;
    std::unique_ptr<Child> child_;
};

void bench_modes(Context& context, Report& report) {
    // Synthesized cascades as the generator replays them (one worker), then the marker: two windows, a day's
    // termination delay and a threshold of 10, so that partial series, final series and sizes are all published.
    const std::int64_t cascades = context.options.quick ? 5'000 : 50'000;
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

    Figure alo, eos;
    for (Figure* figure : {&alo, &eos}) {
        const bool exactly = figure == &eos;
        figure->id = exactly ? "9 (exactly once)" : "9 (at least once)";
        figure->name = std::string("Collector end to end with its outputs, ") +
                       (exactly ? "exactly once (transactions of 100 ms)" : "at least once (a flush per commit)") +
                       ", " + short_count(events) + " events";
        figure->ours_what = "collector, start to marker result";
        figure->anchor_what = "kcat -G consuming to /dev/null";
        figure->set_unit("events/s");
        // The at-least-once mode has no goal yet: its figure is reported.
        figure->goal = exactly ? Goal{Goal::Kind::at_least, 0.5, "ratio >= 0.5"}
                               : Goal{Goal::Kind::at_least, 0, "none (reported)"};
        figure->notes.push_back(std::to_string(cascades) + " synthesized cascades replayed by one worker; windows 3600 "
                                "and 21600 s, terminated 86400 s, min_cascade_size 10");
    }
    for (int run = 0; run < context.options.runs; ++run) {
        ChildOptions kcat_options;
        kcat_options.stderr_path = context.work_file("kcat-modes.err");
        const double kcat = run_checked({"kcat", "-b", context.broker.bootstrap(), "-G", fresh_topic("kcat-group"), "-X",
                                         "auto.offset.reset=earliest", "-e", "-q", topic},
                                        run_timeout, kcat_options)
                                .wall_seconds;
        for (Figure* figure : {&alo, &eos}) {
            ModeSettings settings = base;
            settings.input = topic;
            settings.group = fresh_topic("modes-group");
            settings.exactly_once = figure == &eos;
            ModeRun collector(context, settings, settings.exactly_once ? "modes-eos" : "modes-alo");
            const double ours = collector.wait_for_marker();
            collector.stop();
            figure->anchor.values.push_back(static_cast<double>(events) / kcat);
            figure->ours.values.push_back(static_cast<double>(events) / ours);
            figure->ratio.values.push_back(kcat / ours);
        }
    }
    context.broker.delete_topics({topic});
    report.figures.push_back(alo);
    report.figures.push_back(eos);
}

void bench_restore(Context& context, Report& report) {
    // Cascades of 10 events that never end (the delay is beyond every time of the stream): all of them stay in the
    // state.
    constexpr int events_per_cascade = 10;
    constexpr std::int64_t terminated = 2'000'000'000;
    const std::int64_t stored = context.options.quick ? 100'000 : 1'000'000;
    const std::int64_t cascades = stored / events_per_cascade;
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
                event.first = i == 0;
                write_event(out, event);
            }
        }
        write_marker(out, "1", 1, terminated);
    });
    const std::string topic = fresh_topic("restore-in");
    context.broker.create_topics({topic}, 1);
    context.fill_topic(topic, path, stored + 2);

    ModeSettings settings{topic, {}, terminated, 1, fresh_topic("restore-group"), true};
    {
        ModeRun first(context, settings, "restore-save");
        first.wait_for_marker();
        first.stop();
    }

    Figure figure;
    figure.id = "9 (restore)";
    figure.name = "Exactly once: rebuilding a saved state of " + short_count(stored) + " events (" +
                  short_count(cascades) + " open cascades)";
    figure.ours_what = "collector's restore";
    figure.anchor_what = "the 2 s goal";
    figure.set_unit("s");
    figure.goal = {Goal::Kind::at_most, 1, "<= 2 s"};
    Series reading{"s", {}};
    const std::regex restored("restored (\\d+) open cascades \\((\\d+) events\\)");
    const std::regex elapsed("state restored in (\\d+) ms");
    for (int run = 0; run < context.options.runs; ++run) {
        ChildOptions kcat_options;
        kcat_options.stderr_path = context.work_file("kcat-state.err");
        const double kcat = run_checked({"kcat", "-C", "-b", context.broker.bootstrap(), "-t", settings.group + "-state",
                                         "-o", "beginning", "-X", "isolation.level=read_committed", "-e", "-q"},
                                        run_timeout, kcat_options)
                                .wall_seconds;
        ModeRun again(context, settings, "restore-load");
        const auto deadline = Clock::now() + std::chrono::minutes(5);
        std::smatch count, time;
        std::string text;
        while (Clock::now() < deadline) {
            text = again.standard_error();
            if (std::regex_search(text, time, elapsed) && std::regex_search(text, count, restored)) break;
            if (!again.child().running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        again.stop();
        if (time.empty() || count.empty()) throw std::runtime_error("the collector did not say that it restored its state");
        // The marker's second tweet starts a cascade of one event that stays open too.
        if (std::stoll(count[2].str()) != stored + 1)
            throw std::runtime_error("the collector restored " + count[2].str() + " events, expected " +
                                     std::to_string(stored + 1));
        const double ours = std::stod(time[1].str()) / 1000;
        figure.ours.values.push_back(ours);
        figure.anchor.values.push_back(2);
        figure.ratio.values.push_back(ours / 2);
        reading.values.push_back(kcat);
    }
    figure.notes.push_back("kcat reads the whole state topic (read_committed) in " + human(reading.median(), "s") +
                           " (median); the goal is for 1M events");
    context.broker.delete_topics({topic, settings.group + "-state"});
    report.figures.push_back(figure);
}

}  // namespace

void bench_guarantees(Context& context, Report& report) {
    bench_modes(context, report);
    bench_restore(context, report);
}

}  // namespace bench
