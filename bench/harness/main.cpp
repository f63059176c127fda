// bench-harness: runs the benchmarks against a running broker and reports every figure beside its anchor.
//
//   bench-harness --broker HOST:PORT [--quick] [--runs N] [--only 1,3,...] [--scrape-metrics] [--bin DIR]
//                 [--data DIR] [--work DIR] [--json FILE]
//   bench-harness --broker HOST:PORT --scale [--scale-events N] [...]
//
// --scale runs the scale benchmark alone (fig_scale.cpp): about N tweets (default 35 million), once.
// --scrape-metrics makes figure 9's collectors serve their metrics endpoint, scraped once a second: run it beside a
// run without to see what the endpoint costs.
//
// Exit status 0 when every selected figure was measured, whether or not it meets its goal; 1 when one could not
// be measured (the harness or a program it runs failed); 2 for a bad command line.

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "child_process.hpp"
#include "context.hpp"
#include "results.hpp"

namespace {

namespace fs = std::filesystem;

// Ends the process with status 2 and never returns, so callers need no return or else after it,
// even inside a catch block.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "bench-harness: " << problem << "\n"
              << "Usage: bench-harness --broker HOST:PORT [--quick] [--runs N] [--only 1,3,...] [--scrape-metrics]\n"
                 "                     [--bin DIR] [--data DIR] [--work DIR] [--json FILE]\n"
                 "       bench-harness --broker HOST:PORT --scale [--scale-events N] [--bin DIR] [--data DIR]\n"
                 "                     [--work DIR] [--json FILE]\n";
    std::exit(2);
}

// Folder of the running executable, read from the /proc link so that it doesn't depend on where
// the harness was started. When the link can't be read, the current folder stands in.
std::string own_folder() {
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path().string() : self.parent_path().string();
}

// Reads the arguments in one pass, then checks combinations and fills in the folders that were not
// given. Those steps wait for the end of the loop because the options may come in any order. A
// later duplicate of an option replaces the earlier value, except --only, which adds to the set.
bench::Options parse(int argc, char** argv) {
    bench::Options options;
    options.bin_dir = own_folder();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and moves it on, so the loop doesn't take the value for an
        // option. With "--runs 5" at i = 1, it returns argv[2] and leaves i at 2, and the loop
        // goes on at 3. Call it once per option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--runs") {
            const std::string text = value();
            try {
                options.runs = std::stoi(text);
            } catch (const std::exception&) {
                usage("--runs expects a number, got \"" + text + "\"");
            }
            if (options.runs < 3) usage("--runs must be at least 3 (figures are medians of 3 runs or more)");
        } else if (arg == "--only") {
            std::istringstream list(value());
            // Each entry must be one digit from 1 to 9, so "1,,3" is refused for its empty middle
            // entry and "10" for its length.
            for (std::string figure; std::getline(list, figure, ',');) {
                if (figure.size() != 1 || figure[0] < '1' || figure[0] > '9') usage("--only takes figures 1 to 9, got \"" + figure + "\"");
                options.only.insert(figure);
            }
        } else if (arg == "--scale") {
            options.scale = true;
        } else if (arg == "--scrape-metrics") {
            options.scrape_metrics = true;
        } else if (arg == "--scale-events") {
            const std::string text = value();
            try {
                // std::stoll stops quietly at the first character that is no digit: "35M" gives 35
                // with used = 2, and the length 3 shows that something was left over. The throw
                // lands in the catch below, together with text that has no number and values out
                // of range.
                std::size_t used = 0;
                options.scale_events = std::stoll(text, &used);
                if (used != text.size()) throw std::invalid_argument(text);
            } catch (const std::exception&) {
                usage("--scale-events expects a whole number, got \"" + text + "\"");
            }
            if (options.scale_events < 1000) usage("--scale-events must be at least 1000, got \"" + text + "\"");
            // Giving a size is enough to choose the scale benchmark; --scale itself may be left
            // out.
            options.scale = true;
        } else if (arg == "--broker") {
            options.broker = value();
        } else if (arg == "--bin") {
            options.bin_dir = value();
        } else if (arg == "--data") {
            options.data_dir = value();
        } else if (arg == "--work") {
            options.work_dir = value();
        } else if (arg == "--json") {
            options.json_path = value();
        } else {
            usage("unknown argument \"" + arg + "\"");
        }
    }
    if (options.broker.empty()) usage("--broker is required");
    // The loop in main ignores the selection when scale is set, so the combination is refused here
    // instead of being dropped silently.
    if (options.scale && (options.quick || !options.only.empty()))
        usage("--scale runs the scale benchmark alone: it takes no --quick or --only");
    // Made absolute first, because the default folders are placed beside it through its parent:
    // with /src/build as the program folder, the data goes to /src/bench-data and the results to
    // /src/bench/results.json.
    const fs::path bin = fs::absolute(options.bin_dir);
    options.bin_dir = bin.string();
    if (options.data_dir.empty()) options.data_dir = (bin.parent_path() / "bench-data").string();
    if (options.work_dir.empty()) options.work_dir = (bin.parent_path() / "bench-work").string();
    if (options.json_path.empty()) options.json_path = (bin.parent_path() / "bench" / "results.json").string();
    options.data_dir = fs::absolute(options.data_dir).string();
    options.work_dir = fs::absolute(options.work_dir).string();
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = parse(argc, argv);
    const auto start = bench::Clock::now();
    try {
        // All programs are checked, even those the selected figures don't use, and before the work
        // folder is wiped, so that a missing build leaves the files of the previous run in place.
        for (const char* program : {"generator", "collector", "synth", "bench-flush-loop", "bench-index-floor"}) {
            const std::string path = options.bin_dir + "/" + program;
            if (::access(path.c_str(), X_OK) != 0) throw std::runtime_error("no program \"" + path + "\" (build it first)");
        }
        // The work folder is emptied at every start, so --work must not name a folder with
        // anything worth keeping. The data folder is only created when missing, and what it holds
        // stays.
        fs::remove_all(options.work_dir);
        fs::create_directories(options.work_dir);
        fs::create_directories(options.data_dir);

        bench::Context context(options);
        bench::Report report;
        report.mode = options.scale ? "scale" : options.quick ? "quick" : "full";
        // The scale benchmark runs once whatever --runs says, and the report has to show that.
        report.runs = options.scale ? 1 : options.runs;
        report.broker = options.broker;

        // Run in this order. The first member is the number matched against --only; figure 2 has
        // no entry of its own because the entry of figure 1 measures both.
        const std::vector<std::pair<std::string, std::function<void(bench::Context&, bench::Report&)>>> benchmarks = {
            {"1", bench::bench_dataset},          {"3", bench::bench_replay},
            {"4", bench::bench_collection},       {"5", bench::bench_posts},
            {"6", bench::bench_generator_memory}, {"7", bench::bench_collector_memory},
            {"8", bench::bench_pacing},           {"9", bench::bench_guarantees}};
        const std::vector<std::pair<std::string, std::function<void(bench::Context&, bench::Report&)>>> scale = {
            {"S", bench::bench_scale}};
        // Both tables have the same type so that the conditional can choose between them and the
        // loop can go over the chosen one without a copy.
        for (const auto& [figure, run] : options.scale ? scale : benchmarks) {
            // Figures 1 and 2 come from one benchmark.
            const bool wanted = options.scale || options.selected(figure) || (figure == "1" && options.selected("2"));
            if (!wanted) continue;
            const auto figure_start = bench::Clock::now();
            std::cerr << "bench: figure " << (figure == "1" ? "1 and 2" : figure) << "...\n";
            // A benchmark that throws costs only its own figure: the error is noted and the loop
            // goes on. Whatever it had already added to the report stays there.
            try {
                run(context, report);
                std::cerr << "bench: figure " << (figure == "1" ? "1 and 2" : figure) << " took "
                          << bench::human(bench::seconds_since(figure_start), "s") << '\n';
            } catch (const std::exception& error) {
                report.failures.push_back("figure " + figure + ": " + error.what());
                std::cerr << "bench: figure " << figure << " failed: " << error.what() << '\n';
            }
        }
        report.seconds = bench::seconds_since(start);
        // Printed and written even after failures, so the figures that were measured are not lost;
        // the exit status tells the two cases apart.
        bench::print_table(std::cout, report);
        bench::write_json(options.json_path, report);
        std::cout << "Results written to " << options.json_path << '\n';
        return report.failures.empty() ? 0 : 1;
    } catch (const std::exception& error) {
        // Reached by errors outside the benchmarks, such as a missing program or a folder that
        // can't be created. Errors of single benchmarks are caught inside the loop.
        std::cerr << "bench-harness: " << error.what() << '\n';
        return 1;
    }
}
