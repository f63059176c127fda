// The generic pieces over every kind of range they claim to take: a plain vector (the reference),
// an indexed dataset, a cache over a dataset and a cache over a vector.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"
#include "orvex/partition.hpp"
#include "orvex/tabular.hpp"
#include "test_files.hpp"
#include "test_parsers.hpp"

namespace orvex::test {
namespace {

constexpr int kRecords = 23;

// Holds the expected values in memory. The shuffle test also uses it as the reference against
// which the other ranges are compared.
struct VectorRange {
    std::vector<int> values = numberValues(kRecords);
    auto begin() const { return values.cbegin(); }
    auto end() const { return values.cend(); }
};

// The order of the members matters: the folder must exist before the data file is written into it,
// and the file and the parser must be there when the dataset is constructed. Destruction runs the
// other way, so the dataset goes before its folder.
struct DatasetRange {
    ScratchFolder folder;
    std::string dataPath = writeData(folder.file("numbers.csv"));
    NumberParser parser;
    IndexedDataset<NumberParser> dataset{parser, dataPath, folder.file("numbers.idx")};

    // Returns the path so that the initializer of dataPath writes the file as a side effect, ahead
    // of the dataset member.
    static std::string writeData(const std::string& path) {
        writeFile(path, numberFile(kRecords));
        return path;
    }
    auto begin() const { return dataset.begin(); }
    auto end() const { return dataset.end(); }
};

// `base` must stay declared before `pages`, which is initialized from its iterators.
template <class Base>
struct CacheRange {
    Base base;
    Cache<decltype(base.begin())> pages{base.begin(), base.end(), 4, 3};
    auto begin() { return pages.begin(); }
    auto end() { return pages.end(); }
};

template <class Range>
class GenericViewsTest : public ::testing::Test {
protected:
    // GoogleTest constructs a fixture for each test, so no test sees a cache already filled by
    // another.
    Range range;
};

using Ranges = ::testing::Types<VectorRange, DatasetRange, CacheRange<DatasetRange>, CacheRange<VectorRange>>;
TYPED_TEST_SUITE(GenericViewsTest, Ranges);

TYPED_TEST(GenericViewsTest, WalkAndRandomAccessMatchTheVector) {
    std::vector<int> walked;
    for (auto it = this->range.begin(); it != this->range.end(); ++it) walked.push_back(*it);
    EXPECT_EQ(walked, numberValues(kRecords));
    // Jumps forward and backward and touches both ends, records 0 and 22.
    for (const int i : {17, 3, 22, 0, 4, 21, 8}) EXPECT_EQ(*(this->range.begin() + i), valueOf(i)) << "record " << i;
    EXPECT_EQ(this->range.end() - this->range.begin(), kRecords);
}

TYPED_TEST(GenericViewsTest, CustomViewFollowsItsTable) {
    // Out of order, with both ends of the range and with 22 twice in a row: a view may repeat a
    // record.
    const std::vector<std::uint32_t> table = {5, 0, 22, 22, 3, 21, 4};
    const auto view = custom(this->range.begin(), table.cbegin(), table.cend());
    std::vector<int> seen;
    std::vector<std::uint32_t> indices;
    for (auto it = view.begin(); it != view.end(); ++it) {
        seen.push_back(*it);
        // index() gives the table's entry, not the position in the view: 5 for the first element.
        indices.push_back(it.index());
    }
    EXPECT_EQ(indices, table);
    std::vector<int> expected;
    for (const auto i : table) expected.push_back(valueOf(static_cast<int>(i)));
    EXPECT_EQ(seen, expected);
}

TYPED_TEST(GenericViewsTest, PackedShuffleDependsOnTheEngineOnly) {
    const VectorRange reference;
    std::mt19937 referenceEngine(11);
    const auto expected = packed_shuffle(reference.begin(), reference.end(), 4, referenceEngine);

    // Seeded like referenceEngine, and a separate object, because shuffling advances the engine it
    // is given.
    std::mt19937 engine(11);
    const auto view = packed_shuffle(this->range.begin(), this->range.end(), 4, engine);
    EXPECT_EQ(view.index_table(), expected.index_table());
    auto want = expected.begin();
    for (auto it = view.begin(); it != view.end(); ++it, ++want) EXPECT_EQ(*it, *want);
}

TYPED_TEST(GenericViewsTest, FoldsOfAShuffledViewTileIt) {
    std::mt19937 engine(3);
    const auto view = packed_shuffle(this->range.begin(), this->range.end(), 5, engine);
    const partition::KFold<decltype(view.begin())> folds(view.begin(), view.end(), 4);
    std::vector<int> whole;
    for (auto it = view.begin(); it != view.end(); ++it) whole.push_back(*it);
    std::vector<int> joined;
    std::vector<std::ptrdiff_t> sizes;
    for (std::uint32_t i = 0; i < 4; ++i) {
        sizes.push_back(folds.end(i) - folds.begin(i));
        // Uses the postfix increment, where the other loops use the prefix form.
        for (auto it = folds.begin(i); it != folds.end(i); it++) joined.push_back(*it);
    }
    EXPECT_EQ(joined, whole);
    // The bounds are multiples of 23 / 4 rounded to the nearest whole number: 5.75 gives 6, 11.5
    // gives 12 and 17.25 gives 17.
    EXPECT_EQ(sizes, (std::vector<std::ptrdiff_t>{6, 6, 5, 6}));  // offsets 0, 6, 12, 17, 23
}

TYPED_TEST(GenericViewsTest, FoldsOfTheRangeItself) {
    const partition::KFold<decltype(this->range.begin())> folds(this->range.begin(), this->range.end(), 3);
    EXPECT_EQ(*folds.begin(0), valueOf(0));
    // Rounded to the nearest as well: 7.67 gives 8 and 15.33 gives 15, so the folds hold 8, 7 and
    // 8 records.
    EXPECT_EQ(*folds.begin(1), valueOf(8));  // 23 / 3 = 7.67
    EXPECT_EQ(*folds.begin(2), valueOf(15));  // 46 / 3 = 15.33
    EXPECT_TRUE(folds.end(2) == this->range.end());
}

}  // namespace
}  // namespace orvex::test
