/*
 * Checks how a command line becomes the options of the synth program, without running the program
 * itself. Each argument list goes to parse_synth_options; the tests then read the fields of the
 * result, or the message of the std::invalid_argument it throws. The usage text is checked against
 * the program's own list of option names. The tests share no state, so they can run in any order.
 */
#include "tools/synth/synth_options.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace virelle::synth;

TEST(SynthOptions, DefaultsAreThePublishedRetweetFits) {
    const auto o = parse_synth_options({"--out", "d"});
    EXPECT_DOUBLE_EQ(o.model.alpha, 2.016);
    EXPECT_DOUBLE_EQ(o.model.beta, 0.5);
    EXPECT_DOUBLE_EQ(o.model.n_star, 0.9);
    EXPECT_DOUBLE_EQ(o.model.c, 60);
    EXPECT_DOUBLE_EQ(o.model.theta, 0.2);
    EXPECT_DOUBLE_EQ(o.model.max_duration, 7 * 24 * 3600);
    EXPECT_EQ(o.model.max_events, 10000u);
    EXPECT_EQ(o.min_size, 1u);
    EXPECT_DOUBLE_EQ(o.time_unit, 1.0);
    // One flag set by default fails this line, though the failure does not tell which.
    EXPECT_FALSE(o.two_columns || o.tricky_messages || o.blank_lines || o.no_final_newline || o.stats);
    EXPECT_EQ(o.stats_size, 10u);
}

// The numbers differ from the defaults tested above, so an option that is accepted but ignored
// shows up. Both spellings, "--beta=0.25" and "--alpha 2.5", are covered.
TEST(SynthOptions, EveryOptionSetsItsField) {
    const auto o = parse_synth_options(
        {"--out=dir", "--cascades", "12", "--seed", "18446744073709551615", "--alpha", "2.5", "--beta=0.25",
         "--n-star", "1.1", "--c", "30", "--theta", "0.7", "--max-duration", "3600", "--max-events", "77",
         "--min-size", "5", "--time-unit", "60", "--two-columns", "--tricky-messages", "--blank-lines",
         "--no-final-newline", "--stats", "--stats-size", "50"});
    EXPECT_EQ(o.out->string(), "dir");
    EXPECT_EQ(o.cascades, 12u);
    // This is 2^64 - 1, the largest 64-bit seed; a detour through a signed integer or a double
    // would not preserve it.
    EXPECT_EQ(o.seed, 18446744073709551615ULL);
    EXPECT_DOUBLE_EQ(o.model.alpha, 2.5);
    EXPECT_DOUBLE_EQ(o.model.beta, 0.25);
    EXPECT_DOUBLE_EQ(o.model.n_star, 1.1);
    EXPECT_DOUBLE_EQ(o.model.c, 30);
    EXPECT_DOUBLE_EQ(o.model.theta, 0.7);
    EXPECT_DOUBLE_EQ(o.model.max_duration, 3600);
    EXPECT_EQ(o.model.max_events, 77u);
    EXPECT_EQ(o.min_size, 5u);
    EXPECT_DOUBLE_EQ(o.time_unit, 60);
    EXPECT_TRUE(o.two_columns && o.tricky_messages && o.blank_lines && o.no_final_newline && o.stats);
    EXPECT_EQ(o.stats_size, 50u);
}

TEST(SynthOptions, BadInputIsRejectedNamingTheOptionAndValue) {
    struct Case {
        std::vector<std::string> args;
        // Only a part of the expected text, looked up with find, so a case may leave out the end
        // of the message.
        std::string message;
    };
    // Some values are fine alone and fail only in combination: --alpha 1.4 passes its own limit of
    // 1, but the default --beta of 0.5 raises the limit to 1 + 0.5 = 1.5.
    const Case cases[] = {
        {{"--out", "d", "--cascades", "0"}, "invalid value \"0\" for --cascades: expected a whole number from 1"},
        {{"--out", "d", "--cascades", "-3"}, "invalid value \"-3\" for --cascades"},
        {{"--out", "d", "--seed", "1e3"}, "invalid value \"1e3\" for --seed"},
        {{"--out", "d", "--alpha", "abc"}, "invalid value \"abc\" for --alpha: expected a number greater than 1"},
        {{"--out", "d", "--theta", "0"}, "invalid value \"0\" for --theta: expected a number greater than 0"},
        {{"--out", "d", "--c", "nan"}, "invalid value \"nan\" for --c"},
        {{"--out", "d", "--n-star", "-0.1"}, "invalid value \"-0.1\" for --n-star"},
        {{"--out", "d", "--time-unit", "0"}, "invalid value \"0\" for --time-unit"},
        {{"--out", "d", "--max-events", "10x"}, "invalid value \"10x\" for --max-events"},
        {{"--out", "d", "--alpha", "1.4"}, "--alpha 1.4 must be greater than 1 + --beta (1.5)"},
        {{"--out", "d", "--min-size", "20", "--max-events", "10"}, "--min-size 20 is larger than --max-events 10"},
        {{"--out", "d", "--cascades"}, "option --cascades needs a value"},
        {{"--out", "d", "--stats=yes"}, "option --stats takes no value"},
        {{"--stats", "--stats-size", "0"}, "invalid value \"0\" for --stats-size: expected a whole number from 1"},
        {{"--out", "d", "--colour"}, "unknown option \"--colour\""},
        {{"positional"}, "unknown option \"positional\""},
        {{"--out="}, "invalid value \"\" for --out"},
        {{}, "nothing to do: give --out DIR"},
        // A data set read back is described, not drawn nor written.
        {{"--in", "d"}, "--in names a data set to describe: give --stats with it"},
        {{"--stats", "--in="}, "invalid value \"\" for --in: expected a folder"},
        {{"--stats", "--in", "d", "--out", "e"}, "--out draws or writes cascades, but --in reads them: leave it out"},
        {{"--stats", "--in", "d", "--cascades", "5"}, "--cascades draws or writes cascades, but --in reads them"},
        {{"--stats", "--in", "d", "--two-columns"}, "--two-columns draws or writes cascades, but --in reads them"},
        {{"--out", "d", "--terminated", "60"}, "--terminated is judged against the cascades --stats describes"},
        {{"--stats", "--terminated", "0"}, "invalid value \"0\" for --terminated: expected a whole number from 1"},
    };
    for (const auto& c : cases) {
        try {
            parse_synth_options(c.args);
            // Reached only when nothing was thrown. It does not end the loop, so the remaining
            // cases still run; an exception of another type is not caught here and fails the test.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(SynthOptions, HelpListsEveryOption) {
    const std::string usage = synth_usage("synth");
    const auto names = synth_option_names();
    // An empty list would let the loop below pass without checking anything, so a minimum length
    // is required first.
    EXPECT_GE(names.size(), 17u);
    for (const auto& name : names) EXPECT_NE(usage.find(name), std::string::npos) << name << " is not documented";
}

TEST(SynthOptions, StatsOfADataSetRead) {
    const auto o = parse_synth_options({"--stats", "--in", "data/sample", "--stats-size", "5", "--terminated=1800",
                                        "--time-unit", "60"});
    // Must be an ASSERT, because the next line dereferences the optional, which is undefined when
    // it is empty.
    ASSERT_TRUE(o.in.has_value());
    EXPECT_EQ(o.in->string(), "data/sample");
    EXPECT_EQ(o.terminated, 1800u);
    EXPECT_EQ(o.stats_size, 5u);
    EXPECT_DOUBLE_EQ(o.time_unit, 60);
    EXPECT_FALSE(o.out.has_value());
    // Without the option the field stays unset instead of taking a default number. The call also
    // shows that --stats is enough on its own, with neither --out nor --in.
    EXPECT_FALSE(parse_synth_options({"--stats"}).terminated.has_value());
}
