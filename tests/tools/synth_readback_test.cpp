// synth's files read back through the generator's own parsers and indexed datasets: every layout
// gives the generator the tweets that were drawn, grouped into the cascades that were drawn.
#include "tests/tools/hand_parsed_data_set.hpp"
#include "tests/tools/synth_fixture.hpp"

#include "generator/cascade.hpp"
#include "generator/params.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/indexed_dataset.hpp"
#include "tests/generator/pass_over_trace.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace virelle::tools_test;

namespace {

// One way of laying out a draw. `args` is appended to the common arguments, and the other fields
// must agree with it: `messages` is false for the cases with --two-columns, and `seconds_per_unit`
// repeats the --time-unit value, or is 1 without one, because the tests write it into the params
// file that the tweet parser is built from.
struct ReadbackCase {
    std::string name;
    std::vector<std::string> args;
    bool messages;
    double seconds_per_unit;

    // GoogleTest finds this by argument-dependent lookup, so a failure shows the case's name
    // instead of a dump of the object's bytes.
    friend void PrintTo(const ReadbackCase& value, std::ostream* out) { *out << value.name; }
};

class SynthReadback : public SynthFiles, public ::testing::WithParamInterface<ReadbackCase> {};

}  // namespace

TEST_P(SynthReadback, GeneratorParsersReadWhatWasDrawn) {
    const ReadbackCase& c = GetParam();
    const std::vector<std::string> common{"--cascades", "300", "--seed", "23", "--min-size", "2"};
    // The plain three-column file of the same draw gives the expected seconds and magnitudes.
    const auto reference = parse_data_set(synth("reference", common), true, false, true);
    // Count, seed and minimum size stay those of the reference, which is what lets the two runs be
    // compared tweet by tweet.
    auto args = common;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const fs::path dir = synth("layout", args);
    const bool blank_lines = std::find(args.begin(), args.end(), "--blank-lines") != args.end();
    const bool final_newline = std::find(args.begin(), args.end(), "--no-final-newline") == args.end();
    const auto written = parse_data_set(dir, c.messages, blank_lines, final_newline);

    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // Params opens it.
    std::ofstream(dir / "params") << "seconds_per_time_unit " << c.seconds_per_unit << "\n";
    const virelle::Params params((dir / "params").string());
    auto tweets = orvex::make_indexed_dataset(virelle::tweet_parser(params), (dir / "tweets.csv").string(),
                                              (dir / "tweets.idx").string());
    // The cascade parser is handed an iterator into `tweets`, so `tweets` is built first and
    // outlives `cascades`.
    auto cascades = orvex::make_indexed_dataset(virelle::cascade_parser(tweets.begin()),
                                                (dir / "cascades.csv").string(), (dir / "cascades.idx").string());

    // These checks are fatal because the loop indexes the reference with positions taken from the
    // datasets.
    ASSERT_EQ(static_cast<std::size_t>(tweets.size()), reference.tweets.size());
    ASSERT_EQ(static_cast<std::size_t>(cascades.size()), reference.cascades.size());
    for (std::int32_t i = 0; i < cascades.size(); ++i) {
        const auto cascade = *(cascades.begin() + i);
        const auto [first, last] = reference.cascades[static_cast<std::size_t>(i)];
        // The file counts tweets from 1 and includes the last; the offsets count from 0 and
        // exclude the end. A cascade written as 1,2 has offsets 0 and 2, which cover tweets 0 and
        // 1.
        ASSERT_EQ(cascade.begin_offset, first - 1) << "cascade " << i;
        ASSERT_EQ(cascade.end_offset, last) << "cascade " << i;
        for (std::uint64_t k = cascade.begin_offset; k < cascade.end_offset; ++k) {
            // `k` counts from the start of the tweets file, while cascade.begin already stands at
            // the cascade's first tweet, so only the difference is added.
            const virelle::Tweet tweet = *(cascade.begin + static_cast<std::int64_t>(k - cascade.begin_offset));
            const auto& expected = reference.tweets[k];
            // The comparison is exact: under Minutes and Milliseconds the parser must scale the
            // written time back to the reference's whole second.
            ASSERT_EQ(tweet.t, std::stoull(expected.time)) << "tweet " << k;
            ASSERT_EQ(tweet.m, std::stod(expected.magnitude)) << "tweet " << k;
            // Messages are checked against this layout's own file, not the reference. For a
            // two-column record the parser must supply the text None.
            ASSERT_EQ(tweet.msg, c.messages ? *written.tweets[k].message : "None") << "tweet " << k;
        }
    }
}

// The index build skips records where iterators read them: in every layout, skipping must consume, accept and
// refuse as reading does, and give the index that reading gives.
TEST_P(SynthReadback, SkippingRecordsPassesOverThemAsReadingDoes) {
    const ReadbackCase& c = GetParam();
    std::vector<std::string> args{"--cascades", "200", "--seed", "29", "--min-size", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const fs::path dir = synth("layout", args);
    std::ofstream(dir / "params") << "seconds_per_time_unit " << c.seconds_per_unit << "\n";
    const virelle::Params params((dir / "params").string());
    const auto parser = virelle::tweet_parser(params);
    const std::string tweets_path = (dir / "tweets.csv").string();
    EXPECT_EQ(virelle::testing::skip_differs_from_read(parser, read_file(tweets_path)), "");

    const std::string skipped_index = (dir / "skipped.idx").string();
    const std::string read_index = (dir / "read.idx").string();
    // Each build gets its own index path, which leaves two files to compare byte by byte.
    const auto skipped = orvex::make_indexed_dataset(parser, tweets_path, skipped_index);
    const auto read = orvex::make_indexed_dataset(virelle::testing::ReadingOnly<virelle::TweetParser>{parser},
                                                  tweets_path, read_index);
    // 200 cascades of at least 2 tweets hold 400 or more, so this guards against comparing two
    // indexes that are nearly empty.
    EXPECT_GT(skipped.size(), 200);
    EXPECT_EQ(read_file(skipped_index), read_file(read_index));

    // Both cascade datasets share this parser and its tweets, so they differ only in skipping or
    // reading records.
    const auto cascades = virelle::cascade_parser(skipped.begin());
    const std::string cascades_path = (dir / "cascades.csv").string();
    EXPECT_EQ(virelle::testing::skip_differs_from_read(cascades, read_file(cascades_path)), "");
    const auto skipped_cascades = orvex::make_indexed_dataset(cascades, cascades_path, (dir / "c-skipped.idx").string());
    const auto read_cascades = orvex::make_indexed_dataset(
        virelle::testing::ReadingOnly<decltype(cascades)>{cascades}, cascades_path, (dir / "c-read.idx").string());
    EXPECT_EQ(skipped_cascades.size(), 200);
    EXPECT_EQ(read_file(dir / "c-skipped.idx"), read_file(dir / "c-read.idx"));
}

// The lambda turns each case's name into the test's suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SynthReadback,
    ::testing::Values(ReadbackCase{"Default", {}, true, 1.0},
                      ReadbackCase{"TwoColumns", {"--two-columns"}, false, 1.0},
                      ReadbackCase{"Tricky", {"--tricky-messages", "--blank-lines", "--no-final-newline"}, true, 1.0},
                      ReadbackCase{"TwoColumnsNoFinalNewline", {"--two-columns", "--no-final-newline"}, false, 1.0},
                      ReadbackCase{"Minutes", {"--time-unit", "60", "--blank-lines"}, true, 60.0},
                      ReadbackCase{"Milliseconds", {"--time-unit", "0.001", "--tricky-messages"}, true, 0.001}),
    [](const auto& info) { return info.param.name; });

// The hardest end of a tweets file: the last record's message is empty and no line end follows.
TEST_F(SynthFiles, GeneratorReadsAnEmptyLastMessageWithoutFinalLineEnd) {
    // Seed 5 happens to give this ending; the first assertion guards that choice.
    const fs::path dir = synth("d", {"--cascades", "3", "--seed", "5", "--tricky-messages", "--no-final-newline"});
    const std::string text = read_file(dir / "tweets.csv");
    // Were there no line feed, rfind would give npos, and adding 1 would wrap to 0 and take the
    // whole text.
    const std::string last_line = text.substr(text.rfind('\n') + 1);
    ASSERT_EQ(last_line, "0,2,") << "seed 5 no longer ends the file with an empty message";

    std::ofstream(dir / "params") << "seconds_per_time_unit 1\n";
    const virelle::Params params((dir / "params").string());
    auto tweets = orvex::make_indexed_dataset(virelle::tweet_parser(params), (dir / "tweets.csv").string(),
                                              (dir / "tweets.idx").string());
    const auto written = parse_data_set(dir, true, false, false);
    ASSERT_EQ(static_cast<std::size_t>(tweets.size()), written.tweets.size());
    // A reader that dropped the unterminated record would already fail the size check; the empty
    // message also has to stay distinct from the None of two-column files.
    const virelle::Tweet last = *(tweets.begin() + (tweets.size() - 1));
    EXPECT_EQ(last.t, 0u);
    EXPECT_EQ(last.m, 2.0);
    EXPECT_EQ(last.msg, "");
}
