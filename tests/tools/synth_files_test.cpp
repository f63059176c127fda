// The synth program's files: exact formats, contiguous cascades, determinism, statistics, errors.
#include "tests/support/command.hpp"
#include "tests/tools/hand_parsed_data_set.hpp"
#include "tests/tools/synth_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <map>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace virelle::tools_test;


// Runs each option set twice into separate folders and compares the raw bytes, so a changed digit,
// blank line or row order counts as a difference. The second option set makes sure that whatever
// the layout options add is repeatable too.
TEST_F(SynthFiles, SameOptionsAndSeedGiveByteIdenticalFiles) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--tricky-messages", "--blank-lines", "--time-unit", "60"}}) {
        std::vector<std::string> args{"--cascades", "500", "--seed", "99"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto a = synth("a", args);
        const auto b = synth("b", args);
        EXPECT_EQ(read_file(a / "tweets.csv"), read_file(b / "tweets.csv"));
        EXPECT_EQ(read_file(a / "cascades.csv"), read_file(b / "cascades.csv"));
        // The next pass uses the same folder names, so both are removed to keep it from comparing
        // files left by this one.
        fs::remove_all(a);
        fs::remove_all(b);
    }
    // A program that ignored --seed would pass the loop above; this pair catches it.
    const auto one = synth("one", {"--cascades", "50", "--seed", "1"});
    const auto two = synth("two", {"--cascades", "50", "--seed", "2"});
    EXPECT_NE(read_file(one / "tweets.csv"), read_file(two / "tweets.csv"));
}

// Every layout option changes only how the same draw is written.
struct Layout {
    // Ends up as the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    std::string name;
    std::vector<std::string> args;
    // This flag and the next two tell parse_data_set what to expect. They restate `args` by hand,
    // so a change to one must be carried over to the other.
    bool messages;
    bool blank_lines;
    bool final_newline;
    // Turns a written time back into seconds, so it must equal the --time-unit in `args`, or 1
    // without that option.
    double seconds_per_unit;

    // GoogleTest finds this by argument-dependent lookup and prints the name in place of the bytes
    // of the struct.
    friend void PrintTo(const Layout& value, std::ostream* out) { *out << value.name; }
};

class SynthLayouts : public SynthFiles, public ::testing::WithParamInterface<Layout> {};

// Draws once in the default layout as a reference and once with the layout's options added, then
// compares the two tweet by tweet.
TEST_P(SynthLayouts, WritesTheSameDrawInTheRequestedLayout) {
    const Layout& layout = GetParam();
    const std::vector<std::string> common{"--cascades", "400", "--seed", "17", "--min-size", "2"};
    const auto reference = parse_data_set(synth("reference", common), true, false, true);
    auto args = common;
    args.insert(args.end(), layout.args.begin(), layout.args.end());
    const auto data = parse_data_set(synth("layout", args), layout.messages, layout.blank_lines, layout.final_newline);

    // Headers: the comma count tells the reader the number of columns.
    EXPECT_EQ(data.tweets_header, layout.messages ? "time,magnitude,message" : "time,magnitude");
    // The loop below reads both data sets with one index, so a difference in length has to end the
    // test here.
    ASSERT_EQ(data.tweets.size(), reference.tweets.size());
    // Cascades are pairs of first and last tweet numbers, so this also shows that blank lines do
    // not shift the numbering.
    ASSERT_EQ(data.cascades, reference.cascades);
    for (std::size_t i = 0; i < data.tweets.size(); ++i) {
        // With --time-unit 60 a tweet at 90 seconds stands as 1.5, and 1.5 * 60 gives 90 again.
        // Adding 0.5 before the cut to an integer rounds to the nearest second, so a product of
        // 89.9999 still counts as 90.
        const double seconds = std::stod(data.tweets[i].time) * layout.seconds_per_unit;
        ASSERT_EQ(static_cast<std::uint64_t>(seconds + 0.5), std::stoull(reference.tweets[i].time)) << i;
        ASSERT_EQ(data.tweets[i].magnitude, reference.tweets[i].magnitude) << i;
        // Only the presence of a message is compared, not its text.
        ASSERT_EQ(data.tweets[i].message.has_value(), layout.messages);
    }
}

// The closing lambda names each instance after its layout, as in
// "WritesTheSameDrawInTheRequestedLayout/Minutes". The fixture replaces that slash before it uses
// the name for a folder.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SynthLayouts,
    ::testing::Values(Layout{"TwoColumns", {"--two-columns"}, false, false, true, 1.0},
                      Layout{"Tricky", {"--tricky-messages", "--blank-lines", "--no-final-newline"}, true, true, false, 1.0},
                      Layout{"Minutes", {"--time-unit", "60", "--two-columns", "--blank-lines"}, false, true, true, 60.0},
                      Layout{"Hours", {"--time-unit", "3600", "--no-final-newline"}, true, false, false, 3600.0}),
    [](const auto& info) { return info.param.name; });

// Walks the cascade rows in file order and checks that they tile the tweets: no gap, no overlap
// and nothing left over. Tweet numbers count from 1 and both ends of a row belong to the cascade.
TEST_F(SynthFiles, CascadesAreContiguousRunsInTimeOrderFromTimeZero) {
    const auto data =
        parse_data_set(synth("d", {"--cascades", "2000", "--seed", "5", "--min-size", "3"}), true, false, true);
    ASSERT_EQ(data.cascades.size(), 2000u);
    std::uint64_t expected_first = 1;
    for (const auto& [first, last] : data.cascades) {
        ASSERT_EQ(first, expected_first);
        // Both ends are included, so three tweets starting at 4 end at 6, which is first + 2.
        ASSERT_GE(last, first + 2) << "--min-size 3";
        // Tweet numbers start at 1 but the vector at 0, hence the - 1 here and below.
        EXPECT_EQ(data.tweets[first - 1].time, "0") << "the root is at time 0";
        std::uint64_t previous = 0;
        for (std::uint64_t k = first; k <= last; ++k) {
            const std::uint64_t t = std::stoull(data.tweets[k - 1].time);
            // Equal times are allowed, since two tweets can fall within the same whole second.
            ASSERT_GE(t, previous) << "tweet " << k;
            // 604800 is 7 * 24 * 3600, the default --max-duration in seconds; the limit itself is
            // excluded.
            ASSERT_LT(t, 604800u) << "tweet " << k;
            previous = t;
        }
        expected_first = last + 1;
    }
    // After the last row `expected_first` is one past its final tweet, so equality means that no
    // tweet lies outside a cascade.
    EXPECT_EQ(expected_first - 1, data.tweets.size());
}

TEST_F(SynthFiles, TrickyMessagesHoldTheAwkwardCharacters) {
    const auto data = parse_data_set(synth("d", {"--cascades", "300", "--seed", "8", "--tricky-messages"}), true,
                                     false, true);
    // Joins the parsed messages only, so a comma or quote found in it comes from a message and not
    // from the CSV syntax around it.
    std::string all;
    // Emptiness and a leading blank belong to single messages and are lost in the joined text, so
    // they are recorded row by row.
    bool empty_message = false, leading_blank = false;
    for (const auto& row : data.tweets) {
        all += *row.message;
        empty_message |= row.message->empty();
        // The emptiness test must come first, because front() on an empty string is undefined.
        leading_blank |= !row.message->empty() && row.message->front() == ' ';
    }
    for (char c : std::string(",\"{}\\\t;"))
        EXPECT_NE(all.find(c), std::string::npos) << "no message holds '" << c << "'";
    EXPECT_TRUE(empty_message);
    EXPECT_TRUE(leading_blank);
}

namespace {

// The --stats output as tables: for each block (the whole draw is "", the large cascades are the
// text of their heading line), each row's label and its values.
using StatsRows = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// Reads the output line by line and files each row under the current block. The block stays ""
// until a heading of large cascades is met, and a label repeated within a block replaces the
// earlier row.
StatsRows parse_stats(const std::string& output) {
    StatsRows rows;
    std::string block;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line.rfind("cascades of at least ", 0) == 0) {
            // A line "cascades of at least 20 tweets (--stats-size): 41" gives the block name up
            // to the last colon, and "41" after the last space becomes its "count" row.
            block = line.substr(0, line.rfind(':'));
            rows[block]["count"] = {line.substr(line.rfind(' ') + 1)};
            continue;
        }
        // The label runs to the first word that starts with a digit or is a column name.
        std::istringstream words(line);
        std::string label, word;
        std::vector<std::string> values;
        while (words >> word) {
            // Once one value is found, all later words are values too. "longest gap (s) 0 95"
            // splits into the label "longest gap (s)" and the values 0 and 95. A word starting
            // with p is taken for a column such as p50, so no label may contain one.
            if (values.empty() && !std::isdigit(static_cast<unsigned char>(word[0])) && word[0] != 'p' &&
                word != "max" && word != "mean")
                label += (label.empty() ? "" : " ") + word;
            else
                values.push_back(word);
        }
        rows[block][label] = values;
    }
    return rows;
}

// Nearest-rank quantiles, maximum and mean of `values`, printed as --stats prints them.
std::vector<std::string> expected_row(std::vector<std::uint64_t> values) {
    // Sorting puts the value of rank r at index r - 1. The vector is a copy, so the caller's order
    // is kept; it must not be empty, as the code below reads its last element.
    std::sort(values.begin(), values.end());
    std::vector<std::string> row;
    // Of 10 values, 0.5 gives rank 5 and index 4, while 0.99 gives 9.9, rounded up to rank 10 and
    // index 9.
    for (double q : {0.5, 0.9, 0.99})
        row.push_back(std::to_string(values[static_cast<std::size_t>(std::ceil(q * values.size())) - 1]));
    row.push_back(std::to_string(values.back()));
    double sum = 0;
    for (auto v : values) sum += static_cast<double>(v);
    std::ostringstream mean;
    mean << std::fixed << std::setprecision(2) << sum / static_cast<double>(values.size());
    row.push_back(mean.str());
    return row;
}

// Sizes, durations, gaps and longest gaps of the cascades of a data set read from its files.
struct FileQuantities {
    // Sizes and durations get one entry per cascade, gaps one per pair of neighbouring tweets, and
    // longest gaps one per cascade of two tweets or more.
    std::vector<std::uint64_t> sizes, durations, gaps, longest_gaps;

    // Takes tweet numbers from 1, both ends included. Times 0, 10, 10, 40 add size 4, gaps 10, 0
    // and 30, longest gap 30 and duration 40.
    void add(const ParsedDataSet& data, std::uint64_t first, std::uint64_t last) {
        sizes.push_back(last - first + 1);
        std::uint64_t previous = std::stoull(data.tweets[first - 1].time), longest = 0;
        for (std::uint64_t k = first + 1; k <= last; ++k) {
            const std::uint64_t t = std::stoull(data.tweets[k - 1].time);
            // The subtraction is unsigned, so it relies on times that never decrease within a
            // cascade.
            gaps.push_back(t - previous);
            longest = std::max(longest, t - previous);
            previous = t;
        }
        // A lone tweet has no gap; adding its 0 would pull the quantiles of the longest gaps down.
        if (last > first) longest_gaps.push_back(longest);
        // `previous` now holds the last tweet's time, which is the duration because the root is at
        // time 0.
        durations.push_back(previous);
    }
};

}  // namespace

// --stats against the files it describes: every quantile of sizes, durations, gaps between
// consecutive tweets and longest gaps, computed here from the written times.
TEST_F(SynthFiles, StatisticsMatchTheFilesAndShowAHeavyTail) {
    // Calls run_command directly because synth() returns only the folder, and this test also needs
    // the printed statistics.
    const fs::path dir = root_ / "d";
    const auto result = run_command({SYNTH_PROGRAM, "--cascades", "100000", "--seed", "3", "--stats", "--stats-size",
                                     "20", "--out", dir.string()});
    ASSERT_EQ(result.status, 0) << result.errors;
    const auto data = parse_data_set(dir, true, false, true);
    const auto rows = parse_stats(result.output);
    const std::string large_block = "cascades of at least 20 tweets (--stats-size)";
    ASSERT_EQ(rows.size(), 2u) << result.output;
    ASSERT_TRUE(rows.count(large_block)) << result.output;
    const auto& all = rows.at("");
    const auto& large = rows.at(large_block);
    ASSERT_EQ(all.at("cascades"), std::vector<std::string>{"100000"}) << result.output;
    ASSERT_EQ(all.at("tweets"), std::vector<std::string>{std::to_string(data.tweets.size())}) << result.output;
    // The column order is pinned here because the checks below rely on position: 0 is the median,
    // 2 the 99th percentile, 3 the maximum.
    for (const auto* table : {&all, &large}) {
        ASSERT_EQ(table->at("quantiles"), (std::vector<std::string>{"p50", "p90", "p99", "max", "mean"}));
    }

    FileQuantities from_files, large_from_files;
    for (const auto& [first, last] : data.cascades) {
        from_files.add(data, first, last);
        // The threshold must equal the --stats-size given above.
        if (last - first + 1 >= 20) large_from_files.add(data, first, last);
    }
    EXPECT_EQ(large.at("count"), std::vector<std::string>{std::to_string(large_from_files.sizes.size())});
    // Cells are compared as text, so the number format has to agree as well as the value.
    for (const auto& [table, files] : {std::pair{&all, &from_files}, std::pair{&large, &large_from_files}}) {
        EXPECT_EQ(table->at("size"), expected_row(files->sizes));
        EXPECT_EQ(table->at("duration (s)"), expected_row(files->durations));
        EXPECT_EQ(table->at("gap (s)"), expected_row(files->gaps));
        EXPECT_EQ(table->at("longest gap (s)"), expected_row(files->longest_gaps));
    }
    ASSERT_EQ(all.at("magnitude").size(), 5u);

    // Heavy tails: the 99th percentile is far above the median and the largest far above that.
    const auto value = [&](const char* row, std::size_t column) { return std::stod(all.at(row).at(column)); };
    // With a median size of 1, the 99th percentile must be at least 20, and the largest at least
    // ten times that percentile.
    EXPECT_GE(value("size", 2), 20 * value("size", 0));
    EXPECT_GE(value("size", 3), 10 * value("size", 2));
    EXPECT_GE(value("magnitude", 2), 50 * value("magnitude", 0));
    EXPECT_GE(value("gap (s)", 2), 100 * value("gap (s)", 0));
}

// --stats --in reads a data set back through the generator's parsers, in every layout synth writes and with
// Windows line ends: the tables and the advice on terminated are those of the draw that wrote it.
TEST_F(SynthFiles, StatisticsOfADataSetReadBackAreThoseOfItsDraw) {
    // Given to both the drawing and the reading run, since these thresholds shape the tables and
    // the advice being compared.
    const std::vector<std::string> described{"--stats", "--stats-size", "8", "--terminated", "3600"};
    const struct {
        const char* name;
        std::vector<std::string> layout;
        bool windows_line_ends;
    } cases[] = {
        {"plain", {}, false},
        {"two-columns", {"--two-columns"}, false},
        {"awkward", {"--tricky-messages", "--blank-lines", "--no-final-newline"}, false},
        {"minutes", {"--time-unit", "60"}, false},
        {"windows", {}, true},
    };
    // From the first table on: the lines above it count what was drawn, or name the files read.
    const auto tables = [](const std::string& output) {
        // Yields an empty string when there is no table, where substr would throw on npos.
        const auto start = output.find("quantiles");
        return start == std::string::npos ? std::string() : output.substr(start);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root_ / c.name;
        std::vector<std::string> draw{SYNTH_PROGRAM, "--out", dir.string(), "--cascades", "3000", "--seed", "5"};
        draw.insert(draw.end(), described.begin(), described.end());
        draw.insert(draw.end(), c.layout.begin(), c.layout.end());
        const auto drawn = run_command(draw);
        ASSERT_EQ(drawn.status, 0) << drawn.errors;
        if (c.windows_line_ends) {
            for (const char* file : {"tweets.csv", "cascades.csv"}) {
                // The whole file is read into `text` before the ofstream opens, because opening it
                // empties the file.
                std::string text;
                for (char ch : read_file(dir / file)) text += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                std::ofstream(dir / file, std::ios::binary) << text;
            }
        }
        std::vector<std::string> read{SYNTH_PROGRAM, "--in", dir.string()};
        read.insert(read.end(), described.begin(), described.end());
        // Options such as --two-columns are refused together with --in, so only the time unit is
        // repeated; without it, times written in minutes would be read as seconds.
        if (c.layout.size() == 2 && c.layout[0] == "--time-unit") read.insert(read.end(), c.layout.begin(), c.layout.end());
        const auto described_again = run_command(read);
        ASSERT_EQ(described_again.status, 0) << described_again.errors;
        // Two outputs without any table would compare equal in the next check, so this one rules
        // that out.
        EXPECT_NE(tables(drawn.output), "");
        EXPECT_EQ(tables(described_again.output), tables(drawn.output));
        EXPECT_NE(described_again.output.find("\n  terminated=3600       (--terminated) cuts "), std::string::npos)
            << described_again.output;
        EXPECT_EQ(described_again.output.rfind("data set      " + (dir / "tweets.csv").string() + ", " +
                                                   (dir / "cascades.csv").string() + "\ncascades      3000\n",
                                               0),
                  0u)
            << described_again.output;
    }
}

TEST_F(SynthFiles, StatisticsOfAMissingDataSetNameTheFile) {
    // The folder is never created, so both files are missing; the error is expected to name
    // cascades.csv.
    const fs::path dir = root_ / "none";
    const auto result = run_command({SYNTH_PROGRAM, "--stats", "--in", dir.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find(": Data file \"" + (dir / "cascades.csv").string() +
                                 "\" failed to open: No such file or directory\n"),
              std::string::npos)
        << result.errors;
}

TEST_F(SynthFiles, BadOptionsFailNamingOptionAndValueAndWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        // 2 stands for a command line that cannot be parsed, 1 for valid options that the draw
        // cannot satisfy.
        int status;
        std::string message;
    };
    const fs::path dir = root_ / "d";
    // In the last case a branching factor of 0 leaves only roots, so no cascade reaches two tweets
    // and the program gives up after its limit of draws.
    const Case cases[] = {
        {{"--alpha", "two"}, 2, "invalid value \"two\" for --alpha"},
        {{"--cascades", "many"}, 2, "invalid value \"many\" for --cascades"},
        {{"--wat"}, 2, "unknown option \"--wat\""},
        {{"--n-star", "0", "--min-size", "2"}, 1, "no cascade of at least 2 events in 1000000 draws"},
    };
    for (const auto& c : cases) {
        // A valid --out comes first, so the run has a place to write to and an empty folder really
        // means that nothing was written.
        std::vector<std::string> args{SYNTH_PROGRAM, "--out", dir.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run_command(args);
        EXPECT_EQ(result.status, c.status) << c.message;
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
        EXPECT_EQ(result.output, "");
        // Nothing is left behind, not even a partial file.
        if (fs::exists(dir)) {
            EXPECT_TRUE(fs::is_empty(dir)) << c.message;
        }
    }
}

TEST_F(SynthFiles, HelpPrintsUsageAndExitsZero) {
    const auto result = run_command({SYNTH_PROGRAM, "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.rfind("Usage: ", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("--tricky-messages"), std::string::npos);
}

// The shipped sample data set is exactly what synth writes with the options stored beside it.
TEST_F(SynthFiles, ShippedSampleDataSetIsReproducible) {
    const fs::path sample = fs::path(VIRELLE_SOURCE_DIR) / "data" / "sample";
    // Words are split at white space and quotes are not interpreted, so no stored option may
    // contain a blank.
    std::istringstream stored(read_file(sample / "synth.args"));
    std::vector<std::string> args;
    for (std::string word; stored >> word;) args.push_back(word);
    ASSERT_FALSE(args.empty());
    const auto fresh = synth("sample", args);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both files in full.
    EXPECT_TRUE(read_file(fresh / "tweets.csv") == read_file(sample / "tweets.csv"));
    EXPECT_TRUE(read_file(fresh / "cascades.csv") == read_file(sample / "cascades.csv"));
}
