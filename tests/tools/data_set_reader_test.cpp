// A data set read back as the cascades a replay sends, through the generator's parsers: any layout
// the generator takes, cascades in any order, and errors that name the file and the record or line.
#include "tools/synth/data_set_reader.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace virelle::synth;
using virelle::test_support::TempDir;

namespace {

// Each cascade handed over, as (time, magnitude) pairs.
using Seen = std::vector<std::vector<std::pair<double, double>>>;

Seen read_all(const TempDir& dir, double seconds_per_time_unit = 1.0, std::uint64_t* tweets = nullptr) {
    Seen seen;
    const std::uint64_t count =
        read_data_set(data_set_files(dir.path()), seconds_per_time_unit, [&](const std::vector<Event>& cascade) {
            seen.emplace_back();
            for (const Event& e : cascade) seen.back().emplace_back(e.time, e.magnitude);
        });
    if (tweets != nullptr) *tweets = count;
    return seen;
}

std::string windows(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

void expect_error(const TempDir& dir, const std::string& message) {
    try {
        read_all(dir);
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
}

}  // namespace

// Times from each cascade's first tweet (absolute times in the file), cascades listed out of order
// and overlapping, each handed over once its last tweet is read; an earlier tweet adds no time.
TEST(DataSetReader, ReadsCascadesAsAReplaySendsThem) {
    const std::string tweets = "time,magnitude,message\n1000,1,a\n1010,2,b, with a comma\n1005,3,c\n\n1100,4,d\n"
                               "7,5,e\n9,6,f";
    const std::string cascades = "first,last\n5,6\n1,4\n\n2;3\n";
    const Seen expected = {
        {{0, 2}, {0, 3}},
        {{0, 1}, {10, 2}, {10, 3}, {105, 4}},  // 1000, 1010, 1005 (no time added), 1100 (95 after 1005)
        {{0, 5}, {2, 6}},
    };
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "Windows line ends" : "plain line ends");
        TempDir dir;
        dir.write("tweets.csv", crlf ? windows(tweets) : tweets);
        dir.write("cascades.csv", crlf ? windows(cascades) : cascades);
        std::uint64_t count = 0;
        EXPECT_EQ(read_all(dir, 1.0, &count), expected);
        EXPECT_EQ(count, 6u);
    }
}

TEST(DataSetReader, TakesTheTwoColumnLayoutAndTheTimeUnit) {
    TempDir dir;
    dir.write("tweets.csv", "time,magnitude\n0,1\n0.5,2\n2.51,3\n");
    dir.write("cascades.csv", "first,last\n1,3");
    // Minutes: 0, 30 and 150.6 s, rounded as the generator rounds them.
    EXPECT_EQ(read_all(dir, 60.0), (Seen{{{0, 1}, {30, 2}, {151, 3}}}));
}

TEST(DataSetReader, ErrorsNameTheFileAndTheRecordOrLine) {
    TempDir dir;
    const std::string tweets = dir.file("tweets.csv");
    const std::string cascades = dir.file("cascades.csv");
    expect_error(dir, "Data file \"" + cascades + "\" failed to open: No such file or directory");
    std::filesystem::create_directory(cascades);
    expect_error(dir, "Data file \"" + cascades + "\" failed to open: Is a directory");
    std::filesystem::remove(cascades);

    dir.write("cascades.csv", "first,last\n1,2\n\n3,9\n");
    expect_error(dir, "Data file \"" + tweets + "\" failed to open: No such file or directory");
    dir.write("tweets.csv", "time;magnitude\n");
    expect_error(dir, "Expecting 1 or 2 ',' in data file (data file \"" + tweets + "\", line 1)");
    dir.write("tweets.csv", "time,magnitude\n0,1\n2,x\n");
    expect_error(dir, "Expected a number for the tweet magnitude but got \"x\" (data file \"" + tweets + "\", record 1)");
    dir.write("tweets.csv", "time,magnitude\n0,1\n2,1\n3,1\n");
    expect_error(dir, "Cascade 3,9 on line 4 of cascades file \"" + cascades +
                          "\" ends at tweet position 9, but tweets file \"" + tweets + "\" holds 3 tweets");
    dir.write("cascades.csv", "first,last\n1,2\n2,1\n");
    expect_error(dir, "Invalid cascade 2,1: expected 1-based tweet positions first <= last, from 1 to 2147483647 "
                      "(data file \"" + cascades + "\", record 1)");
}
