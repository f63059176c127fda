// K-fold partition offsets.

#include <cmath>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/partition.hpp"

namespace orvex::test {
namespace {

// A random-access iterator over the numbers themselves: large ranges without storage.
class NumberIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::int64_t;
    using difference_type = std::int64_t;
    using pointer = const std::int64_t*;
    using reference = std::int64_t;

    // The position and the value are one number, so dereferencing a fold's begin or end gives its
    // offset directly, and a range of 4000000000 needs no memory.
    explicit NumberIterator(std::int64_t at = 0) : at_(at) {}
    std::int64_t operator*() const { return at_; }
    NumberIterator& operator++() { ++at_; return *this; }
    NumberIterator& operator--() { --at_; return *this; }
    NumberIterator& operator+=(difference_type n) { at_ += n; return *this; }
    difference_type operator-(const NumberIterator& other) const { return at_ - other.at_; }
    bool operator==(const NumberIterator& other) const { return at_ == other.at_; }

private:
    std::int64_t at_;
};

struct FoldCase {
    std::uint32_t n;
    std::uint32_t k;
    std::vector<std::int64_t> offsets;  // k + 1 fold starts
};

class KFoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(KFoldTest, FoldsStartAtTheRoundedOffsets) {
    const FoldCase& c = GetParam();
    const partition::KFold<NumberIterator> folds(NumberIterator(0), NumberIterator(c.n), c.k);
    // Runs to i == k inclusive: begin(k) has to be the end of the whole range, 10 for n = 10.
    for (std::uint32_t i = 0; i <= c.k; ++i) EXPECT_EQ(*folds.begin(i), c.offsets[i]) << "fold " << i;
    // Each fold ends where the next starts, so no record is skipped or shared. Equal neighbouring
    // offsets mean an empty fold, as fold 1 of n = 5, k = 8, which is [1, 1).
    for (std::uint32_t i = 0; i < c.k; ++i) EXPECT_EQ(*folds.end(i), c.offsets[i + 1]) << "fold " << i;
}

// For n = 10, k = 4 the exact shares are 0, 2.5, 5, 7.5 and 10; the halves go up, giving 0, 3, 5,
// 8, 10.
INSTANTIATE_TEST_SUITE_P(
    Tables, KFoldTest,
    ::testing::Values(FoldCase{10, 3, {0, 3, 7, 10}}, FoldCase{10, 4, {0, 3, 5, 8, 10}},
                      FoldCase{5, 8, {0, 1, 1, 2, 3, 3, 4, 4, 5}}, FoldCase{0, 3, {0, 0, 0, 0}}, FoldCase{7, 1, {0, 7}},
                      // i * n beyond 32 bits: still i * n / k to the nearest.
                      FoldCase{4000000000U, 3, {0, 1333333333, 2666666667, 4000000000}},
                      FoldCase{2147483648U, 4, {0, 536870912, 1073741824, 1610612736, 2147483648}}));

TEST(KFold, OffsetsAreTheNearestIntegerToTheExactShareHalvesUp) {
    for (std::uint32_t n = 0; n <= 60; ++n) {
        for (std::uint32_t k = 1; k <= 20; ++k) {
            const partition::KFold<NumberIterator> folds(NumberIterator(0), NumberIterator(n), k);
            for (std::uint32_t i = 0; i <= k; ++i) {
                // Truncating after adding 0.5 rounds halves up because the share is not negative:
                // n = 5, k = 2, i = 1 gives 2.5 + 0.5 = 3. The product i * n is taken in 32 bits,
                // which the loop limits keep at 1200 or less.
                const auto expected = static_cast<std::int32_t>(0.5 + static_cast<double>(i * n) / k);
                ASSERT_EQ(*folds.begin(i), expected) << "n " << n << " k " << k << " i " << i;
            }
            for (std::uint32_t i = 0; i < k; ++i) {
                const auto size = *folds.end(i) - *folds.begin(i);
                // A fold holds n / k rounded down or up: n = 10, k = 4 gives sizes 3, 2, 3, 2.
                // Both bounds coincide when k divides n.
                ASSERT_TRUE(size == n / k || size == (n + k - 1) / k) << "n " << n << " k " << k << " fold " << i;
            }
        }
    }
}

TEST(KFold, FoldCountZeroIsRefused) {
    try {
        partition::KFold<NumberIterator> folds(NumberIterator(0), NumberIterator(5), 0);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "KFold: fold count 0 is invalid, it must be at least 1");
    }
}

}  // namespace
}  // namespace orvex::test
