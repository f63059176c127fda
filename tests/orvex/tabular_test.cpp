// Packed shuffle and custom views.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/tabular.hpp"

namespace orvex::test {
namespace {

using Table = std::vector<std::uint32_t>;

// The packed permutation drawn the way the shuffle is specified: the packet order first, then
// the inside of packet 0, 1, ... in turn, all with the same engine.
Table referencePackedShuffle(std::uint32_t n, std::uint32_t p, std::mt19937& engine) {
    // Division rounded up, so a short last packet counts: n = 10, p = 4 gives 13 / 4 = 3 packets,
    // and n = 0 gives none.
    const std::uint32_t packets = (n + p - 1) / p;
    Table order(packets);
    std::iota(order.begin(), order.end(), 0U);
    // Has to come before the shuffles of the packets' insides: they share the engine, so another
    // order of draws gives another table.
    std::shuffle(order.begin(), order.end(), engine);
    Table records(n);
    std::iota(records.begin(), records.end(), 0U);
    // Goes by packet number, not by the drawn order; the order only matters when the table is put
    // together below.
    for (std::uint32_t k = 0; k < packets; ++k) {
        const std::uint32_t start = k * p;
        // The last packet stops at n: with n = 10, p = 4, packet 2 covers records 8 and 9.
        const std::uint32_t stop = std::min(start + p, n);
        std::shuffle(records.begin() + start, records.begin() + stop, engine);
    }
    Table table;
    for (const std::uint32_t k : order) {
        const std::uint32_t start = k * p;
        const std::uint32_t stop = std::min(start + p, n);
        table.insert(table.end(), records.begin() + start, records.begin() + stop);
    }
    return table;
}

// Checks that the table is a permutation of 0..n-1 made of whole packets standing together.
void expectPackedPermutation(const Table& table, std::uint32_t n, std::uint32_t p) {
    Table sorted = table;
    std::sort(sorted.begin(), sorted.end());
    Table all(n);
    std::iota(all.begin(), all.end(), 0U);
    // Checked first because the walk below uses table values to index packetSeen, and only values
    // under n stay in its range. A failed ASSERT leaves this helper, not the calling test.
    ASSERT_EQ(sorted, all) << "not a permutation";

    std::size_t at = 0;
    std::vector<bool> packetSeen((n + p - 1) / p, false);
    while (at < table.size()) {
        // The first entry of a run names its packet whatever the order inside: with p = 4, both 8
        // and 9 give 2.
        const std::uint32_t packet = table[at] / p;
        // Meeting a packet a second time means that its records do not stand together.
        EXPECT_FALSE(packetSeen[packet]) << "packet " << packet << " split";
        packetSeen[packet] = true;
        const std::uint32_t length = std::min(p, n - packet * p);
        // Keeps the reads of table[at + j] below within the table when a run is cut off at its
        // end.
        ASSERT_LE(at + length, table.size());
        for (std::uint32_t j = 0; j < length; ++j) {
            EXPECT_EQ(table[at + j] / p, packet) << "entry " << at + j << " outside its packet";
        }
        at += length;
    }
}

struct ShuffleCase {
    std::uint32_t n;
    std::uint32_t p;
};

class PackedShuffleTest : public ::testing::TestWithParam<ShuffleCase> {};

TEST_P(PackedShuffleTest, TableIsAPermutationOfWholePacketsDrawnInTheStatedOrder) {
    const auto [n, p] = GetParam();
    std::vector<std::string> records(n, "record");
    for (const std::uint32_t seed : {1U, 42U, 2024U}) {
        std::mt19937 engine(seed);
        // A second engine with the same seed replays the same draws for the reference, so the
        // tables can be compared entry by entry.
        std::mt19937 reference(seed);
        const auto view = packed_shuffle(records.cbegin(), records.cend(), p, engine);
        const Table& table = view.index_table();
        expectPackedPermutation(table, n, p);
        EXPECT_EQ(table, referencePackedShuffle(n, p, reference)) << "seed " << seed;
        // Comparing engine states also catches a surplus or missing draw that leaves the table
        // unchanged but would alter whatever the caller draws next.
        EXPECT_TRUE(engine == reference) << "the engine is used exactly as much as the reference";
        EXPECT_EQ(view.end() - view.begin(), static_cast<std::ptrdiff_t>(n));
    }
}

// Covers a short last packet (10 in fours, 1000 in 33s, which leaves 10 for the last), no records,
// one exact packet, a packet larger than the range, and packets of one, where only the packet
// order can change the table.
INSTANTIATE_TEST_SUITE_P(Sizes, PackedShuffleTest,
                         ::testing::Values(ShuffleCase{10, 4}, ShuffleCase{0, 4}, ShuffleCase{7, 7}, ShuffleCase{5, 100},
                                           ShuffleCase{12, 1}, ShuffleCase{1, 1}, ShuffleCase{100, 8},
                                           ShuffleCase{1000, 33}));

TEST(PackedShuffle, PacketOrderIsDrawnBeforeTheInsides) {
    // A sanity check of the reference: drawing the insides first gives another table.
    std::vector<int> records(40);
    std::mt19937 engine(7);
    const auto view = packed_shuffle(records.cbegin(), records.cend(), 4, engine);

    std::mt19937 other(7);
    Table recordsFirst(40);
    std::iota(recordsFirst.begin(), recordsFirst.end(), 0U);
    // Forty records make ten full packets of four, so no packet needs cutting at the end.
    for (std::uint32_t k = 0; k < 10; ++k) std::shuffle(recordsFirst.begin() + 4 * k, recordsFirst.begin() + 4 * k + 4, other);
    Table order(10);
    std::iota(order.begin(), order.end(), 0U);
    std::shuffle(order.begin(), order.end(), other);
    Table wrong;
    for (const auto k : order) wrong.insert(wrong.end(), recordsFirst.begin() + 4 * k, recordsFirst.begin() + 4 * k + 4);
    // Both tables start from seed 7 and differ only in which shuffles draw first. The inequality
    // rests on this seed and size, so recheck it if either changes.
    EXPECT_NE(view.index_table(), wrong);
}

TEST(PackedShuffle, TenRecordsInPacketsOfFour) {
    std::vector<int> records(10);
    std::mt19937 engine(99);
    const auto view = packed_shuffle(records.cbegin(), records.cend(), 4, engine);
    const Table& table = view.index_table();
    // The short packet {8, 9} is a run of two wherever it lands.
    const auto eight = std::find(table.begin(), table.end(), 8U);
    const auto nine = std::find(table.begin(), table.end(), 9U);
    // The inside of the packet is shuffled too, so 9 may stand before 8; the absolute value
    // accepts both orders.
    EXPECT_EQ(std::abs(eight - nine), 1);
}

TEST(PackedShuffle, EmptyRangeGivesAnEmptyView) {
    std::vector<int> records;
    std::mt19937 engine(1);
    const auto view = packed_shuffle(records.cbegin(), records.cend(), 3, engine);
    EXPECT_TRUE(view.index_table().empty());
    // Equal begin and end let a loop over the view finish without reading a record.
    EXPECT_TRUE(view.begin() == view.end());
}

TEST(PackedShuffle, PacketSizeZeroIsRefused) {
    std::vector<int> records(3);
    std::mt19937 engine(1);
    try {
        packed_shuffle(records.cbegin(), records.cend(), 0, engine);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        // The whole text is compared, so rewording the message in packed_shuffle means changing it
        // here too.
        EXPECT_EQ(std::string(error.what()), "packed_shuffle: packet size 0 is invalid, it must be at least 1");
    }
}

TEST(PackedShuffle, ViewWalksTheRecordsInTableOrder) {
    std::vector<std::string> records;
    for (int i = 0; i < 23; ++i) records.push_back("r" + std::to_string(i));
    std::mt19937 engine(5);
    const auto view = packed_shuffle(records.cbegin(), records.cend(), 5, engine);
    std::size_t k = 0;
    for (auto it = view.begin(); it != view.end(); ++it, ++k) {
        // index() gives the record number held at the current table entry, not the position k in
        // the table.
        EXPECT_EQ(it.index(), view.index_table()[k]);
        EXPECT_EQ(*it, records[it.index()]);
    }
    // The loop has to take 23 steps; a view that ended early would pass the checks inside it.
    EXPECT_EQ(k, records.size());
}

TEST(Custom, ViewFollowsTheGivenTable) {
    const std::vector<std::string> records = {"a", "b", "c"};
    const Table table = {2, 0, 1};
    const auto view = custom(records.cbegin(), table.cbegin(), table.cend());
    EXPECT_EQ(view.index_table(), table);
    std::vector<std::string> seen;
    std::vector<std::uint32_t> indices;
    // Uses the postfix increment, where the packed shuffle walk above uses the prefix one.
    for (auto it = view.begin(); it != view.end(); it++) {
        seen.push_back(*it);
        indices.push_back(it.index());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(indices, table);

    auto it = view.begin();
    // Steps count table entries, not records: two steps from the start reach entry 2, which names
    // record 1, "b".
    it += 2;
    EXPECT_EQ(*it, "b");
    EXPECT_EQ(it - view.begin(), 2);
}

TEST(Custom, IteratorsOverDifferentRangesAreUnequal) {
    const std::vector<int> one = {1, 2, 3};
    const std::vector<int> two = {1, 2, 3};
    const Table table = {0, 1};
    const auto a = custom(one.cbegin(), table.cbegin(), table.cend());
    const auto b = custom(two.cbegin(), table.cbegin(), table.cend());
    // The vectors hold equal values and both views start at entry 0 of the same table, so only the
    // underlying begin can tell these iterators apart.
    EXPECT_TRUE(a.begin() != b.begin()) << "same table position, different underlying begins";
    EXPECT_FALSE(a.begin() != a.begin());
    EXPECT_TRUE(a.begin() != a.end());
}

TEST(Custom, IsSecondaryIteratorIsFalseForPlainIterators) {
    EXPECT_FALSE(is_secondary_iterator<std::vector<int>::const_iterator>::value);
}

}  // namespace
}  // namespace orvex::test
