// The terminated that keeps a share of the cascades whole, and how many a given one cuts, against
// cascades whose longest gaps are known.
#include "tools/synth/termination_advice.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace virelle::synth;

namespace {

// A cascade of tweets at the given whole seconds.
std::vector<Event> cascade(const std::vector<double>& times) {
    std::vector<Event> events;
    for (double t : times) events.push_back({t, 1.0});
    return events;
}

}  // namespace

TEST(TerminationAdvice, KeepsTheShareAskedForWholeAndCountsWhatACutOffCuts) {
    CascadeQuantities cascades{ModelParams{}};
    // Longest gaps 100, 200, ..., 1000, one cascade of a single tweet (no gap) and one whose tweets
    // share their second (longest gap 0): twelve cascades.
    for (int k = 1; k <= 10; ++k) cascades.add(cascade({0, 5, 5 + 100.0 * k}));
    cascades.add(cascade({0}));
    cascades.add(cascade({0, 0, 0}));

    struct Keep {
        double share;
        std::uint64_t terminated;
    };
    const Keep keeps[] = {
        {1.0, 1001},         // every gap shorter than 1001
        {0.9, 901},          // 10.8 of 12: 11 kept
        {0.5, 401},          // 6 kept: the two without a gap and those of 100 to 400
        {0.15, 1},           // 1.8 of 12: the two without a gap
        {0.05, 1},
    };
    for (const auto& k : keeps) EXPECT_EQ(terminated_keeping(cascades, k.share), k.terminated) << k.share;

    struct Cut {
        std::uint64_t terminated;
        std::uint64_t cut;
    };
    const Cut cuts[] = {{1, 10}, {100, 10}, {101, 9}, {1000, 1}, {1001, 0}, {604800, 0}};
    for (const auto& c : cuts) EXPECT_EQ(cascades_cut(cascades, c.terminated), c.cut) << c.terminated;
}

TEST(TerminationAdvice, NamesTheSettingsAndTheirShare) {
    DrawStatistics statistics(ModelParams{}, 3);
    for (int k = 1; k <= 4; ++k) statistics.add(cascade({0, 10, 10 + 50.0 * k}));
    statistics.add(cascade({0, 7}));  // too small to be described
    std::ostringstream out;
    print_termination_advice(out, statistics, 120);
    EXPECT_EQ(out.str(),
              "\nterminated for the 4 cascades of at least 3 tweets (a gap that long inside a cascade cuts it):\n"
              "  terminated=201        keeps 99% of them whole\n"
              "  terminated=201        keeps 99.9% of them whole\n"
              "  terminated=201        keeps all of them whole\n"
              "  terminated=120        (--terminated) cuts 2 of them (50.00%)\n");

    DrawStatistics none(ModelParams{}, 30);
    none.add(cascade({0, 10}));
    std::ostringstream nothing;
    print_termination_advice(nothing, none, std::nullopt);
    EXPECT_EQ(nothing.str(), "\nno cascade of at least 30 tweets (--stats-size): no terminated to advise\n");
}
