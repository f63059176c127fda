// The synthesizer's model: kernel sampling, magnitudes, branching factor, cut-offs, determinism.
#include "tools/synth/cascade_model.hpp"
#include "tools/synth/draw_statistics.hpp"
#include "tools/synth/random_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace virelle::synth;

namespace {

// Checks that an observed fraction of n draws matches p within 5 standard deviations.
void expect_fraction(double observed, double p, std::size_t n, const char* what) {
    const double sigma = std::sqrt(p * (1 - p) / static_cast<double>(n));
    EXPECT_NEAR(observed, p, 5 * sigma + 1e-12) << what;
}

}  // namespace

TEST(KernelSampling, QuantileInvertsTheCdfOfTheNormalisedPowerLaw) {
    const double c = 60, theta = 0.2;
    EXPECT_DOUBLE_EQ(kernel_cdf(0, c, theta), 0.0);
    // F(t) = 1 - (c / (t + c))^theta, by the closed form.
    for (double t : {1e-6, 1.0, 60.0, 3600.0, 604800.0})
        EXPECT_NEAR(kernel_cdf(t, c, theta), 1 - std::pow(c / (t + c), theta), 1e-15) << t;
    for (double p : {1e-12, 1e-3, 0.1, 0.5, 0.9, 0.999999}) {
        const double t = kernel_quantile(p, c, theta);
        EXPECT_NEAR(kernel_cdf(t, c, theta), p, 1e-12 + 1e-12 * p) << p;
        EXPECT_NEAR(t, c * (std::pow(1 - p, -1 / theta) - 1), 1e-9 * (t + 1)) << p;
    }
    // The median delay of the default kernel: c (2^(1/theta) - 1) = 60 * 31 seconds.
    EXPECT_NEAR(kernel_quantile(0.5, c, theta), 1860.0, 1e-9);
}

TEST(RandomSource, SameSeedSameDrawsAndTheRangesHold) {
    RandomSource a{123}, b{123}, other{124};
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        const double u = a.uniform();
        EXPECT_EQ(u, b.uniform());
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
        differs |= u != other.uniform();
    }
    EXPECT_TRUE(differs);
}

TEST(CascadeModel, MagnitudesFollowThePowerLaw) {
    ModelParams params;
    params.n_star = 0;  // roots only
    CascadeModel model{params};
    RandomSource random{7};
    std::vector<Event> cascade;
    const std::size_t n = 200000;
    std::size_t ones = 0, at_least_10 = 0, at_least_1000 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        model.draw(random, cascade);
        ASSERT_EQ(cascade.size(), 1u);
        const double m = std::floor(cascade[0].magnitude);
        ASSERT_GE(m, 1.0);
        ones += m == 1;
        at_least_10 += m >= 10;
        at_least_1000 += m >= 1000;
    }
    // P(m >= x) = x^-(alpha - 1).
    const double a = params.alpha - 1;
    expect_fraction(static_cast<double>(ones) / n, 1 - std::pow(2.0, -a), n, "P(m < 2)");
    expect_fraction(static_cast<double>(at_least_10) / n, std::pow(10.0, -a), n, "P(m >= 10)");
    expect_fraction(static_cast<double>(at_least_1000) / n, std::pow(1000.0, -a), n, "P(m >= 1000)");
}

TEST(CascadeModel, RetweetDelaysFollowTheKernel) {
    // beta = 0 makes every event's offspring mean n_star; with n_star small nearly every cascade
    // of two events is a root and one direct retweet, whose time is the kernel delay.
    ModelParams params;
    params.beta = 0;
    params.n_star = 0.02;
    params.max_duration = 1e12;
    CascadeModel model{params};
    RandomSource random{11};
    std::vector<Event> cascade;
    std::vector<double> delays;
    while (delays.size() < 40000) {
        model.draw(random, cascade);
        if (cascade.size() == 2) delays.push_back(cascade[1].time);
    }
    const double window = kernel_cdf(params.max_duration, params.c, params.theta);
    for (double t : {1.0, 60.0, 1860.0, 86400.0, 1e7}) {
        std::size_t below = 0;
        for (double d : delays) below += d < t;
        expect_fraction(static_cast<double>(below) / delays.size(), kernel_cdf(t, params.c, params.theta) / window,
                        delays.size(), "P(delay < t)");
    }
}

TEST(CascadeModel, NStarIsTheMeanNumberOfDirectRetweets) {
    // Without cut-offs a subcritical branching process with mean offspring n has mean total size
    // 1 / (1 - n), whatever the offspring distribution.
    for (double n_star : {0.3, 0.6}) {
        ModelParams params;
        params.n_star = n_star;
        params.max_duration = 1e15;
        params.max_events = 1000000;
        CascadeModel model{params};
        RandomSource random{3};
        std::vector<Event> cascade;
        const int n = 200000;
        double total = 0;
        for (int i = 0; i < n; ++i) {
            model.draw(random, cascade);
            total += static_cast<double>(cascade.size());
        }
        EXPECT_NEAR(total / n, 1 / (1 - n_star), 0.04 / (1 - n_star)) << "n_star " << n_star;
    }
}

TEST(CascadeModel, EventsAreInTimeOrderWithinBothCutOffs) {
    ModelParams params;
    params.n_star = 4;  // supercritical even within the hour: often only the cut-offs end a cascade
    params.max_events = 300;
    params.max_duration = 3600;
    CascadeModel model{params};
    RandomSource random{5};
    std::vector<Event> cascade;
    std::size_t at_cap = 0;
    for (int i = 0; i < 2000; ++i) {
        model.draw(random, cascade);
        ASSERT_FALSE(cascade.empty());
        ASSERT_LE(cascade.size(), params.max_events);
        EXPECT_EQ(cascade[0].time, 0.0);
        for (std::size_t k = 1; k < cascade.size(); ++k) {
            ASSERT_LE(cascade[k - 1].time, cascade[k].time);
            ASSERT_LT(cascade[k].time, params.max_duration);
        }
        at_cap += cascade.size() == params.max_events;
    }
    EXPECT_GT(at_cap, 100u) << "the event cut-off was never reached";
}

TEST(CascadeModel, TheEventCutOffKeepsTheEarliestEvents) {
    // Truncating at N events gives the first N events of the same draw without the cut-off.
    ModelParams full;
    full.n_star = 5;
    full.max_duration = 600;
    full.max_events = 1000000;
    ModelParams truncated = full;
    truncated.max_events = 50;
    CascadeModel full_model{full}, truncated_model{truncated};
    std::vector<Event> whole, head;
    int compared = 0;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        RandomSource a{seed}, b{seed};
        full_model.draw(a, whole);
        truncated_model.draw(b, head);
        ASSERT_EQ(head.size(), std::min<std::size_t>(whole.size(), 50));
        for (std::size_t k = 0; k < head.size(); ++k) {
            ASSERT_EQ(head[k].time, whole[k].time);
            ASSERT_EQ(head[k].magnitude, whole[k].magnitude);
        }
        compared += whole.size() > 50;
    }
    EXPECT_GT(compared, 10);
}

TEST(CountingQuantiles, NearestRankOverDenseAndSparseValues) {
    CountingQuantiles values{10};  // values from 10 up are kept in the map
    EXPECT_EQ(values.quantile(0.5), 0u);
    for (std::uint64_t v : {1, 1, 2, 3, 5, 8, 13, 21, 34, 1000}) values.add(v);
    EXPECT_EQ(values.count(), 10u);
    EXPECT_EQ(values.quantile(0.1), 1u);
    EXPECT_EQ(values.quantile(0.5), 5u);
    EXPECT_EQ(values.quantile(0.8), 21u);
    EXPECT_EQ(values.quantile(0.9), 34u);
    EXPECT_EQ(values.quantile(0.99), 1000u);
    EXPECT_EQ(values.max(), 1000u);
    EXPECT_DOUBLE_EQ(values.mean(), 108.8);
}

// Gaps, longest gaps and durations of hand-made cascades, in whole seconds as the files hold them.
TEST(DrawStatistics, GapsAndDurationsOfKnownCascades) {
    const auto cascade = [](std::vector<double> times) {
        std::vector<Event> events;
        for (double t : times) events.push_back({t, 1.5});
        return events;
    };
    DrawStatistics statistics{ModelParams{}, 4};
    // Gaps 10, 0, 30 (times are cut to whole seconds first: 10.7 is written as 10).
    statistics.add(cascade({0, 10.2, 10.7, 40.9}));
    statistics.add(cascade({0}));  // no gap; duration 0
    // Gaps 5, 100, 1, 1, 3600: this one's longest gap is larger than its duration's other parts.
    statistics.add(cascade({0, 5, 105, 106, 107, 3707}));
    statistics.add(cascade({0, 2}));  // gap 2

    const CascadeQuantities& all = statistics.all();
    EXPECT_EQ(all.sizes.count(), 4u);
    EXPECT_EQ(all.gaps.count(), 9u);  // 3 + 0 + 5 + 1
    // Sorted gaps: 0 1 1 2 5 10 30 100 3600.
    EXPECT_EQ(all.gaps.quantile(0.5), 5u);
    EXPECT_EQ(all.gaps.quantile(0.9), 3600u);
    EXPECT_EQ(all.gaps.max(), 3600u);
    EXPECT_DOUBLE_EQ(all.gaps.mean(), 3749.0 / 9);
    // Longest gaps of the cascades of two tweets or more: 30, 3600, 2.
    EXPECT_EQ(all.longest_gaps.count(), 3u);
    EXPECT_EQ(all.longest_gaps.quantile(0.5), 30u);
    EXPECT_EQ(all.longest_gaps.max(), 3600u);
    // Durations 40, 0, 3707, 2.
    EXPECT_EQ(all.durations.quantile(0.5), 2u);
    EXPECT_EQ(all.durations.max(), 3707u);
    EXPECT_EQ(all.magnitudes.count(), 13u);
    EXPECT_EQ(all.magnitudes.max(), 1u);

    // Cascades of at least 4 tweets: the first and the third.
    const CascadeQuantities& large = statistics.large();
    EXPECT_EQ(large.sizes.count(), 2u);
    EXPECT_EQ(large.gaps.count(), 8u);
    EXPECT_EQ(large.longest_gaps.quantile(0.5), 30u);
    EXPECT_EQ(large.longest_gaps.max(), 3600u);
    EXPECT_EQ(large.durations.quantile(0.5), 40u);
    EXPECT_EQ(large.durations.max(), 3707u);
}
