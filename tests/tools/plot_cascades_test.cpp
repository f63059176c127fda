// scripts/plot-cascades: the numbers it draws from a collector's outputs (kept with --keep), the
// picture it writes, and its refusals. Needs gnuplot, which ./run test installs.
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

using virelle::test_support::run_command;
using virelle::test_support::TempDir;

namespace {

const std::string plot_script = std::string(VIRELLE_SOURCE_DIR) + "/scripts/plot-cascades";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Size messages as kcat writes them with '%k %s' (the key first) and without a key; cascade 7 is
// reported once per window.
const std::string sizes_text =
    "3600.000000 {\"type\": \"size\", \"cid\":7,\"n_tot\":3,\"t_end\":250.000000}\n"
    "86400.000000 {\"type\": \"size\", \"cid\":7,\"n_tot\":3,\"t_end\":250.000000}\n"
    "{\"type\": \"size\", \"cid\":12,\"n_tot\":5,\"t_end\":1900.000000}\n"
    "3600.000000 {\"type\": \"size\", \"cid\":9,\"n_tot\":2,\"t_end\":40.000000}\n";

// Partial and final series; messages that hold the series' own field names, and a message that
// ends in what looks like a whole series of another cascade.
const std::string series_text =
    "{\"type\": \"serie\", \"cid\":12,\"msg\":a,\"T_obs\":600.000000,\"times\":[1000.000000,1000.000000],"
    "\"magnitudes\":[1.000000,1.000000]}\n"
    "{\"type\": \"serie\", \"cid\":7,\"msg\":x,\"times\":[1,2,3,4,5,6,7,8],\"magnitudes\":[1]} and "
    "{\"type\": \"serie\", \"cid\":12,\"T_obs\":250.000000,\"times\":[100.000000,200.000000,250.000000],"
    "\"magnitudes\":[1.000000,2.000000,3.000000]}\n"
    "{\"type\": \"serie\", \"cid\":12,\"msg\":quote \" and, comma,\"T_obs\":1900.000000,"
    "\"times\":[1000.000000,1000.000000,1030.000000,1400.000000,1900.000000],"
    "\"magnitudes\":[1.000000,4.000000,1.000000,2.000000,1.000000]}\n"
    "{\"type\": \"serie\", \"cid\":9,\"msg\":,\"T_obs\":40.000000,\"times\":[0.000000,40.000000],"
    "\"magnitudes\":[1.000000,1.000000]}\n";

// Four cascades in the data: 5, 3, 2 and 1 tweets.
const std::string cascades_csv = "first,last\n1,5\n6,8\n9,10\n11,11\n";

}  // namespace

TEST(PlotCascades, DrawsSizeDistributionsAndGrowthOfTheLargestCascades) {
    TempDir dir;
    const auto series = dir.write("series.txt", series_text);
    const auto sizes = dir.write("sizes.txt", sizes_text);
    const auto data = dir.write("cascades.csv", cascades_csv);
    const auto picture = dir.file("picture.png");
    const auto kept = dir.file("numbers");
    const auto result = run_command({plot_script, "--series", series, "--sizes", sizes, "--data", data, "--out",
                                     picture, "--windows", "600 3600", "--largest", "2", "--keep", kept});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_NE(result.errors.find("3 reported sizes, 4 in the data, growth of 2 cascades"), std::string::npos)
        << result.errors;

    // Fractions of the data set's 4 cascades with at least x tweets.
    EXPECT_EQ(read_file(kept + "/reported.ccdf"), "5 0.25\n3 0.5\n2 0.75\n");
    EXPECT_EQ(read_file(kept + "/true.ccdf"), "5 0.25\n3 0.5\n2 0.75\n1 1\n");
    // The two largest reported cascades, from their longest series, in seconds since their first
    // tweet (the first tweet drawn at 1 s: the axis is logarithmic).
    EXPECT_EQ(read_file(kept + "/growth.dat"),
              "\"cid 12: 5 tweets\"\n1 1\n1 2\n30 3\n400 4\n900 5\n\n\n"
              "\"cid 7: 3 tweets\"\n1 1\n100 2\n150 3\n\n\n");

    const std::string png = read_file(picture);
    ASSERT_GT(png.size(), 10000u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(PlotCascades, RefusesInputsItCannotDrawNamingThem) {
    TempDir dir;
    const auto series = dir.write("series.txt", series_text);
    const auto sizes = dir.write("sizes.txt", sizes_text);
    const auto empty = dir.write("empty.txt", "");
    const auto picture = dir.file("picture.png");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--series", series, "--sizes", dir.file("none.txt"), "--out", picture}, 1,
         "cannot read \"" + dir.file("none.txt") + "\""},
        {{"--series", series, "--sizes", empty, "--out", picture}, 1, "no size message in \"" + empty + "\""},
        {{"--series", empty, "--sizes", sizes, "--out", picture}, 1, "no series of the largest cascades"},
        {{"--series", series, "--sizes", sizes, "--out", picture, "--largest", "0"}, 1,
         "--largest wants a whole number from 1 to 99, got \"0\""},
        {{"--series", series, "--sizes", sizes, "--out", picture, "--windows", "1h"}, 1,
         "--windows wants numbers of seconds, got \"1h\""},
        {{"--series", series, "--sizes", sizes}, 2, "scripts/plot-cascades --series FILE --sizes FILE --out"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{plot_script};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run_command(args);
        EXPECT_EQ(result.status, c.status) << c.message;
        EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    }
    EXPECT_FALSE(std::ifstream(picture).good()) << "a refused run wrote a picture";
}
