/*
 * Starts a collector on two fresh output topics and judges from those topics when its work is
 * done. The constructor creates the topics, writes the configuration and launches the child;
 * wait_for_end then times the run, stop ends the process, and published counts the results. The
 * end offset that wait_for_end stores is what stop compares against, so a run judged over too
 * early fails instead of giving a wrong time.
 */
#include "mode_run.hpp"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "topic_reader.hpp"

namespace bench {

namespace {

std::string write_config(Context& context, const ModeSettings& settings, const std::string& series,
                         const std::string& sizes, const std::string& name, std::uint16_t metrics_port) {
    const std::string path = context.work_file(name + ".ini");
    std::ofstream out(path);
    out << "[kafka]\nbrokers=" << context.broker.bootstrap() << "\n[topic]\nin=" << settings.input
        << "\nout_series=" << series << "\nout_properties=" << sizes << "\n[times]\n";
    // One observation line per window, so the key repeats.
    for (const int window : settings.windows) out << "observation=" << window << '\n';
    out << "terminated=" << settings.terminated << "\n[cascade]\nmin_cascade_size=" << settings.min_cascade_size
        << "\n[consumerConfig]\noffset_reset=earliest\ngroup_id=" << settings.group << '\n';
    if (settings.exactly_once)
        out << "[processing]\nguarantee=exactly_once\ncommit_interval_ms=" << settings.commit_interval_ms
            << "\ntransactional_id=" << settings.group << "-bench\n";
    if (metrics_port != 0) out << "[report]\nmetrics_address=" << metrics_port << '\n';
    if (!out) throw std::runtime_error("cannot write \"" + path + "\"");
    return path;
}

// How long the outputs must stay unchanged after the markers for the run to be over. Results still on their way
// arrive within a batch or a transaction (100 ms here); a second is ample and costs each run the same.
constexpr auto quiet_time = std::chrono::seconds(1);

}  // namespace

ModeRun::ModeRun(Context& context, const ModeSettings& settings, const std::string& name)
    : context_(context), series_(fresh_topic("series")), sizes_(fresh_topic("sizes")) {
    context.broker.create_topics(outputs(), 1);
    ChildOptions options;
    options.stdout_path = context.work_file(name + ".out");
    options.stderr_path = err_path_ = context.work_file(name + ".err");
    // Port 0 stands for no metrics: write_config then leaves out the report section and no scraper
    // is made.
    const std::uint16_t metrics_port = settings.scrape_metrics ? free_local_port() : 0;
    child_ = std::make_unique<Child>(
        std::vector<std::string>{context.program("collector"),
                                 write_config(context, settings, series_, sizes_, name, metrics_port)},
        options);
    if (metrics_port != 0) scraper_ = std::make_unique<MetricsScraper>(metrics_port);
}

// Waits in two phases, first for the markers and then for quiet outputs. Each phase gets the full
// timeout, so a call can last about twice that long.
double ModeRun::wait_for_end(int markers, std::chrono::milliseconds timeout) {
    const auto still_running = [this] {
        if (!child_->running()) throw std::runtime_error("the collector ended early (see " + err_path_ + ")");
    };
    // The marker's final series is the only result whose message is "marker".
    const auto seen = wait_for_payloads(context_.broker.bootstrap(), series_, "\"msg\":marker,", markers, timeout,
                                        still_running);
    const auto settled = context_.broker.wait_until_quiet(outputs(), seen, quiet_time, timeout);
    settled_end_ = settled.end;
    // Measured up to the last growth of the outputs, not to the moment they were judged quiet. If
    // they last grew 42 s after the start and the quiet second ended at 43 s, the result is 42.
    return std::chrono::duration<double>(settled.last_move - child_->started()).count();
}

ChildExit ModeRun::stop() {
    // The scraper goes first: its destructor joins the thread, so no scrape reaches a collector
    // that is shutting down.
    scraper_.reset();
    child_->signal(SIGTERM);
    const ChildExit exit = child_->wait(std::chrono::seconds(60));
    if (!exit.exited_zero())
        throw std::runtime_error("the collector ended with " + exit.describe() + " (see " + err_path_ + ")");
    // Still -1 when wait_for_end was not called or threw; there is then no end to compare with.
    if (settled_end_ >= 0) {
        const std::int64_t end = context_.broker.end_offset(outputs());
        if (end != settled_end_)
            throw std::runtime_error("the collector's output topics \"" + series_ + "\" and \"" + sizes_ + "\" grew from " +
                                     std::to_string(settled_end_) + " to " + std::to_string(end) +
                                     " messages after the run was judged over (see " + err_path_ + ")");
    }
    return exit;
}

// Reads both topics in full, one after the other, with up to 10 minutes for each. It must come
// before remove_outputs, which deletes them.
Published ModeRun::published() {
    constexpr auto read_timeout = std::chrono::minutes(10);
    const std::string& bootstrap = context_.broker.bootstrap();
    return {read_topic(bootstrap, series_, 1, Isolation::read_committed, read_timeout).records,
            read_topic(bootstrap, sizes_, 1, Isolation::read_committed, read_timeout).records};
}

void ModeRun::remove_outputs() { context_.broker.delete_topics(outputs()); }

// Gives an empty string when the file is empty or can't be opened.
std::string ModeRun::standard_error() const {
    std::ifstream in(err_path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace bench
