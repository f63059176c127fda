// The paged cache's replacement decisions against the rule it implements, written out plainly:
// every access decays every loaded page's score by 0.9 (rounded to a double), the page that serves
// it gains 1, and a miss loads the first never-loaded page, or else the loaded page of lowest
// score, the earliest page winning ties. Random access traces are replayed through both, and every
// eviction and every score must agree exactly.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/cache.hpp"
#include "orvex/detail/decayed_score.hpp"

namespace orvex::test {
namespace {

// The rule, one page list scanned at every access.
class ReferenceCache {
public:
    struct Page {
        bool loaded = false;
        std::int32_t first = 0;
        std::int32_t count = 0;
        double score = 0.0;
    };

    ReferenceCache(std::int32_t size, std::int32_t pageSize, std::size_t pages)
        : size_(size), pageSize_(pageSize), pages_(pages) {}

    // Serves record i; returns the index of the page loaded, or -1 for a hit.
    int access(std::int32_t i) {
        Page* found = nullptr;
        for (Page& page : pages_) {
            if (found == nullptr && page.loaded && i >= page.first && i - page.first < page.count) found = &page;
            if (page.loaded) page.score = 0.9 * page.score;
        }
        if (found != nullptr) {
            found->score += 1.0;
            return -1;
        }
        std::size_t victim = 0;
        if (pages_[0].loaded) {
            double minimum = pages_[0].score;
            for (std::size_t p = 1; p < pages_.size(); ++p) {
                if (!pages_[p].loaded) {
                    victim = p;
                    break;
                }
                if (pages_[p].score < minimum) {
                    victim = p;
                    minimum = pages_[p].score;
                }
            }
        }
        Page& page = pages_[victim];
        page.first = pageSize_ * (i / pageSize_);
        page.count = std::min(pageSize_, size_ - page.first);
        page.loaded = true;
        page.score = 1.0;
        return static_cast<int>(victim);
    }

    const std::vector<Page>& pages() const { return pages_; }

private:
    std::int32_t size_;
    std::int32_t pageSize_;
    std::vector<Page> pages_;
};

// How the records of a trace are drawn.
enum class Pattern {
    uniform,   // any record
    local,     // mostly near the previous one, now and then anywhere
    hot,       // one block but for 3 accesses in 10000: idle pages decay for thousands of accesses
               // into the subnormal range and onto the fixed point where repeated decay stops
    walk,      // record after record, from the start again at the end, and now and then a step back
               // into the block before: long runs of hits from a page's load, and runs cut short
};

struct TraceCase {
    const char* name;
    std::int32_t size;
    std::uint32_t pageSize;
    std::uint32_t pages;
    Pattern pattern;
    int accesses;
    std::uint32_t seed;
};

void PrintTo(const TraceCase& c, std::ostream* out) {
    *out << c.name << " (" << c.size << " records, " << c.pages << " pages of " << c.pageSize << ", seed " << c.seed << ")";
}

std::vector<std::int32_t> trace(const TraceCase& c) {
    std::mt19937 engine(c.seed);
    std::uniform_int_distribution<std::int32_t> any(0, c.size - 1);
    std::uniform_int_distribution<int> perMille(0, 999);
    std::uniform_int_distribution<int> perMyriad(0, 9999);
    std::uniform_int_distribution<std::int32_t> step(-3 * static_cast<std::int32_t>(c.pageSize),
                                                     3 * static_cast<std::int32_t>(c.pageSize));
    std::vector<std::int32_t> records;
    std::int32_t at = 0;
    for (int a = 0; a < c.accesses; ++a) {
        switch (c.pattern) {
            case Pattern::uniform: at = any(engine); break;
            case Pattern::local: at = perMille(engine) < 50 ? any(engine) : std::clamp(at + step(engine), 0, c.size - 1); break;
            case Pattern::hot: at = perMyriad(engine) < 3 ? any(engine) : static_cast<std::int32_t>(c.pageSize) / 2; break;
            case Pattern::walk:
                at = perMille(engine) < 1 ? std::max(at - static_cast<std::int32_t>(c.pageSize) / 2 - 1, 0) : (at + 1) % c.size;
                break;
        }
        records.push_back(at);
    }
    return records;
}

class CacheReplacementTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(CacheReplacementTest, EveryEvictionAndScoreIsTheRulesOwn) {
    const TraceCase& c = GetParam();
    std::vector<std::int32_t> records(static_cast<std::size_t>(c.size));
    for (std::int32_t i = 0; i < c.size; ++i) records[static_cast<std::size_t>(i)] = 3 * i + 1;
    auto cached = cache(records.cbegin(), records.cend(), c.pageSize, c.pages);
    ReferenceCache reference(c.size, static_cast<std::int32_t>(c.pageSize), c.pages);

    int misses = 0;
    int evictions = 0;
    const auto accesses = trace(c);
    for (std::size_t a = 0; a < accesses.size(); ++a) {
        const std::int32_t i = accesses[a];
        const int loaded = reference.access(i);
        const bool wasLoaded = loaded >= 0 && cached.pages()[static_cast<std::size_t>(loaded)].loaded();
        ASSERT_EQ(cached.at(i), 3 * i + 1) << "access " << a;
        misses += loaded >= 0 ? 1 : 0;
        evictions += wasLoaded ? 1 : 0;
        // Where every block is after every access (so every eviction is compared), and the scores
        // now and then (asking for a score brings an idle page up to date, which must not be
        // needed for the decisions to agree).
        for (std::size_t p = 0; p < c.pages; ++p) {
            const auto& want = reference.pages()[p];
            const auto& got = cached.pages()[p];
            ASSERT_EQ(got.loaded(), want.loaded) << "access " << a << " (record " << i << "), page " << p;
            if (!want.loaded) continue;
            ASSERT_EQ(got.first(), want.first) << "access " << a << " (record " << i << "), page " << p;
            if (a % 97 == 0 || a + 1 == accesses.size()) {
                ASSERT_EQ(got.score(), want.score) << "access " << a << " (record " << i << "), page " << p;
            }
        }
    }
    // The trace must exercise what it is about: evictions among loaded pages.
    EXPECT_GT(evictions, 10) << misses << " misses";
}

INSTANTIATE_TEST_SUITE_P(
    Traces, CacheReplacementTest,
    ::testing::Values(TraceCase{"one_page", 500, 10, 1, Pattern::uniform, 3000, 1},
                      TraceCase{"two_pages_of_one", 50, 1, 2, Pattern::uniform, 5000, 2},
                      TraceCase{"three_pages_of_ten", 200, 10, 3, Pattern::local, 20000, 3},
                      TraceCase{"seven_pages_of_three", 400, 3, 7, Pattern::uniform, 20000, 4},
                      TraceCase{"sixteen_pages_of_64", 5000, 64, 16, Pattern::local, 30000, 5},
                      TraceCase{"ten_pages_of_1000_short_last", 25'500, 1000, 10, Pattern::local, 30000, 6},
                      TraceCase{"hot_block_three_pages", 300, 10, 3, Pattern::hot, 200000, 7},
                      TraceCase{"hot_block_six_pages", 2000, 16, 6, Pattern::hot, 300000, 8},
                      TraceCase{"hot_block_two_pages", 100, 5, 2, Pattern::hot, 200000, 9},
                      TraceCase{"walk_ten_pages_of_500", 20'000, 500, 10, Pattern::walk, 60000, 10},
                      TraceCase{"walk_three_pages_of_7", 100, 7, 3, Pattern::walk, 20000, 11}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// The decay without subnormal arithmetic gives the processor's own product, and a run of decays
// the same as one multiplication after another.
TEST(DecayedScoreTest, EqualsTheProductRoundedToADouble) {
    std::vector<double> scores;
    for (std::uint64_t n = 0; n <= 4096; ++n) scores.push_back(std::bit_cast<double>(n));  // smallest subnormals
    std::mt19937_64 engine(11);
    for (int k = 0; k < 20000; ++k) {
        // Anywhere below 2^-1020 (subnormals, the lowest binades), and anywhere in [0, 20).
        scores.push_back(std::bit_cast<double>(engine() % std::bit_cast<std::uint64_t>(0x1p-1020)));
        scores.push_back(std::uniform_real_distribution<double>(0.0, 20.0)(engine));
    }
    // Around the ends of the subnormals and of the lowest binade, and where the product leaves them.
    for (const double boundary : {0x1p-1022, 0x1p-1021, 0x1p-1022 / 0.9}) {
        double below = boundary;
        double above = boundary;
        for (int d = 0; d < 4; ++d) {
            scores.push_back(below);
            scores.push_back(above);
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 1.0);
        }
    }
    for (const double score : scores) {
        const volatile double factor = 0.9;  // the processor's multiplication, not the compiler's
        ASSERT_EQ(detail::decayedScore(score), score * factor) << std::hexfloat << score;
    }
}

TEST(DecayedScoreTest, RunsOfDecaysSettleOnAFixedPoint) {
    struct Run {
        double score;
        std::uint64_t steps;
    };
    for (const Run run : {Run{1.0, 0}, Run{1.0, 1}, Run{10.0, 500}, Run{1.0, 6900}, Run{9.99, 7400}, Run{1.0, 100000},
                          Run{0x1p-1000, 300}, Run{std::bit_cast<double>(std::uint64_t{6}), 3}}) {
        double expected = run.score;
        const volatile double factor = 0.9;
        for (std::uint64_t s = 0; s < std::min<std::uint64_t>(run.steps, 8000); ++s) expected *= factor;
        EXPECT_EQ(detail::decayedScore(run.score, run.steps), expected)
            << std::hexfloat << run.score << " after " << std::dec << run.steps;
    }
    // Five of the smallest steps decay to themselves; six decay to five.
    const double five = std::bit_cast<double>(std::uint64_t{5});
    EXPECT_EQ(detail::decayedScore(five), five);
    EXPECT_EQ(detail::decayedScore(std::bit_cast<double>(std::uint64_t{6})), five);
    EXPECT_EQ(detail::decayedScore(1.0, 1'000'000'000'000ULL), five);
}

// The scores looked up for a page idle since a settled run are those of its decays one by one, at every count of
// decays, to the fixed point and past it.
TEST(DecayedScoreTest, SettledRunScoresLookedUpAreTheDecaysOfTheSettledScore) {
    const double settled = detail::HitRunScores::settledScore();
    ASSERT_EQ(settled, detail::HitRunScores::after(100000));
    ASSERT_TRUE(detail::HitRunScores::settledAfter(100000));
    ASSERT_FALSE(detail::HitRunScores::settledAfter(10));
    const std::uint64_t length = detail::SettledRunDecays::length();
    double decayed = settled;
    for (std::uint64_t decays = 0; decays < length + 10; ++decays) {
        ASSERT_EQ(detail::SettledRunDecays::after(decays), decayed) << "after " << decays << " decays";
        decayed = detail::decayedScore(decayed);
    }
    EXPECT_EQ(detail::SettledRunDecays::after(1'000'000'000'000ULL), detail::decayedScore(settled, 1'000'000'000'000ULL));
}

// Scores decayed abreast come out as each decayed alone, whatever their mix of steps and sizes.
TEST(DecayedScoreTest, ScoresDecayedAbreastAreEachDecayedAlone) {
    std::mt19937_64 engine(12);
    std::uniform_int_distribution<int> countOf(1, 40);  // more than one group of lanes too
    std::uniform_int_distribution<std::uint64_t> stepsOf(0, 9000);
    for (int round = 0; round < 300; ++round) {
        const auto count = static_cast<std::size_t>(countOf(engine));
        std::vector<double> scores;
        std::vector<std::uint64_t> steps;
        for (std::size_t k = 0; k < count; ++k) {
            const int kind = static_cast<int>(engine() % 4);
            scores.push_back(kind == 0   ? 1.0
                             : kind == 1 ? std::uniform_real_distribution<double>(0.0, 10.0)(engine)
                             : kind == 2 ? std::bit_cast<double>(engine() % std::bit_cast<std::uint64_t>(0x1p-1000))
                                         : 9.99999);
            steps.push_back(engine() % 3 == 0 ? engine() % 3 : stepsOf(engine));
        }
        std::vector<double> abreast = scores;
        detail::decayedScores(abreast.data(), steps.data(), count);
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(abreast[k], detail::decayedScore(scores[k], steps[k]))
                << "round " << round << ", score " << k << ": " << std::hexfloat << scores[k] << " after " << std::dec
                << steps[k];
        }
    }
}

}  // namespace
}  // namespace orvex::test
