// One collector run in a delivery mode, measured from outside: it reads an input topic that ends with one marker
// cascade per source (data_sets.hpp), and its run is over once every marker's final series is visible and its
// output topics have stopped growing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "context.hpp"
#include "metrics_scraper.hpp"

namespace bench {

struct ModeSettings {
    std::string input;
    std::vector<int> windows;
    std::int64_t terminated = 0;
    std::int64_t min_cascade_size = 1;
    std::string group;
    bool exactly_once = false;
    int commit_interval_ms = 100;  // exactly once only
    bool scrape_metrics = false;   // serve /metrics on a free port, scraped once a second while the run goes on

    // The topic in which the exactly-once mode saves its cascades: the collector's default name.
    std::string state_topic() const { return group + "-state"; }
};

// What the outputs of a finished run hold, read back with read_committed.
struct Published {
    std::int64_t series = 0;
    std::int64_t sizes = 0;
    std::int64_t total() const noexcept { return series + sizes; }
};

// A collector on fresh output topics (one partition each). Its standard output and error go to <work>/<name>.out
// and .err. The destructor of a run not stopped kills the collector and leaves its topics.
class ModeRun {
public:
    ModeRun(Context& context, const ModeSettings& settings, const std::string& name);

    // Seconds from the collector's start until the final series of `markers` marker cascades are visible to a
    // read_committed reader and, after that, the output topics have not grown for a second: every result the
    // collector publishes, the ones before the markers and theirs, is then delivered, however the mode sends them
    // (one by one, in batches or in transactions). Throws when the collector ends before, or after `timeout`.
    double wait_for_end(int markers, std::chrono::milliseconds timeout);

    // SIGTERM; throws unless the collector exits 0, or when its outputs grew after wait_for_end said the run was
    // over. Returns how it ended (with its peak RSS).
    ChildExit stop();

    // The results in the output topics (read_committed); after stop().
    Published published();

    // Removes the output topics.
    void remove_outputs();

    // Text of its standard error so far.
    std::string standard_error() const;

    Child& child() { return *child_; }

private:
    std::vector<std::string> outputs() const { return {series_, sizes_}; }

    Context& context_;
    std::string series_, sizes_, err_path_;
    std::int64_t settled_end_ = -1;  // summed end offset of the outputs when the run was judged over
    std::unique_ptr<Child> child_;
    std::unique_ptr<MetricsScraper> scraper_;  // with settings.scrape_metrics
};

}  // namespace bench
