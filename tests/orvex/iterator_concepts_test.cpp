// What the iterators claim to the standard library, and the standard algorithms and views that
// those claims let in, run over the toolkit's ranges (under the sanitizers in the sanitize build:
// a reference into a dead iterator shows up there).

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ranges>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"
#include "orvex/tabular.hpp"
#include "test_files.hpp"
#include "test_parsers.hpp"

namespace orvex::test {
namespace {

using Dataset = IndexedDataset<NumberParser>;
using DatasetIt = Dataset::iterator;
using VectorTabularIt = TabularIterator<std::vector<int>::iterator>;
using DatasetTabularIt = TabularIterator<DatasetIt>;
using DatasetCacheIt = CacheIterator<DatasetIt>;
using CacheTabularIt = TabularIterator<DatasetCacheIt>;

// The dataset's iterator is random access and yields copies: nothing it hands out refers into it.
static_assert(std::random_access_iterator<DatasetIt>);
static_assert(std::same_as<std::iter_reference_t<DatasetIt>, int>);
static_assert(std::same_as<std::iterator_traits<DatasetIt>::iterator_category, std::input_iterator_tag>,
              "the legacy forward requirements ask for a reference");
static_assert(std::ranges::random_access_range<const Dataset> && std::ranges::sized_range<const Dataset>);

// A view is as strong as what it stands on.
static_assert(std::random_access_iterator<VectorTabularIt>);
static_assert(std::same_as<std::iterator_traits<VectorTabularIt>::iterator_category, std::random_access_iterator_tag>);
static_assert(std::sortable<VectorTabularIt>);
static_assert(std::random_access_iterator<DatasetTabularIt>);
static_assert(std::same_as<std::iter_reference_t<DatasetTabularIt>, int>);
static_assert(!std::indirectly_writable<DatasetTabularIt, int>);

// A reference into a cache page lives until the page is loaded again: input iterators only, so
// that algorithms and views that would hold references across accesses do not compile.
static_assert(std::input_iterator<DatasetCacheIt> && !std::forward_iterator<DatasetCacheIt>);
static_assert(std::same_as<std::iter_reference_t<DatasetCacheIt>, const int&>);
static_assert(std::input_iterator<CacheTabularIt> && !std::forward_iterator<CacheTabularIt>);
static_assert(std::ranges::input_range<Cache<DatasetIt>> && !std::ranges::bidirectional_range<Cache<DatasetIt>>);

constexpr int kRecords = 12;

class IteratorConceptsTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(dataPath, numberFile(kRecords)); }

    static std::vector<int> reversed(std::vector<int> values) {
        std::reverse(values.begin(), values.end());
        return values;
    }

    ScratchFolder folder;
    std::string dataPath = folder.file("numbers.csv");
    std::string indexPath = folder.file("numbers.idx");
    NumberParser parser;
};

TEST_F(IteratorConceptsTest, ReverseViewsAndReverseIteratorsReadEveryRecordBackwards) {
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    const std::vector<int> expected = reversed(numberValues(kRecords));

    std::vector<int> viaView;
    for (const int value : std::views::reverse(dataset)) viaView.push_back(value);
    EXPECT_EQ(viaView, expected);

    std::vector<int> viaIterators(std::reverse_iterator(dataset.end()), std::reverse_iterator(dataset.begin()));
    EXPECT_EQ(viaIterators, expected);

    const std::vector<std::uint32_t> table = {3, 0, 7, 11};
    const auto view = custom(dataset.begin(), table.cbegin(), table.cend());
    std::vector<int> viaTabular;
    for (const int value : std::views::reverse(view)) viaTabular.push_back(value);
    EXPECT_EQ(viaTabular, (std::vector<int>{valueOf(11), valueOf(7), valueOf(0), valueOf(3)}));
}

TEST_F(IteratorConceptsTest, RecordOfATemporaryIteratorOutlivesIt) {
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    const std::vector<std::uint32_t> table = {5, 2};
    const auto view = custom(dataset.begin(), table.cbegin(), table.cend());

    const auto& first = *dataset.begin();
    const auto& viewed = *view.begin();
    // Other reads in between, through other iterators.
    EXPECT_EQ(*(dataset.begin() + 9), valueOf(9));
    EXPECT_EQ(*(view.begin() + 1), valueOf(2));
    EXPECT_EQ(first, valueOf(0));
    EXPECT_EQ(viewed, valueOf(5));
}

TEST_F(IteratorConceptsTest, RandomAccessOperationsOfEveryIterator) {
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(dataset.begin()[4], valueOf(4));
    EXPECT_EQ(*(3 + dataset.begin()), valueOf(3));

    const std::vector<std::uint32_t> table = {8, 1, 6};
    const auto view = custom(dataset.begin(), table.cbegin(), table.cend());
    auto it = view.begin();
    EXPECT_EQ(it[2], valueOf(6));
    EXPECT_EQ(*(1 + it), valueOf(1));
    EXPECT_TRUE(it < it + 1 && it + 2 > it && it <= it && it >= it);
    EXPECT_EQ(view.end() - view.begin(), 3);

    // operator-> on iterators that yield copies and on iterators that yield references.
    writeFile(folder.file("lines.csv"), "header\nalpha\nbe\ngamma\n");
    LineParser lines;
    const auto words = make_indexed_dataset(lines, folder.file("lines.csv"), folder.file("lines.idx"));
    EXPECT_EQ((words.begin() + 2)->size(), 5U);
    const auto wordView = custom(words.begin(), table.cbegin() + 1, table.cend() - 1);  // record 1
    EXPECT_EQ(wordView.begin()->size(), 2U);
    const std::vector<std::string> strings = {"one", "three"};
    const auto stringView = custom(strings.cbegin(), table.cbegin() + 1, table.cend() - 1);
    EXPECT_EQ(stringView.begin()->size(), 5U);
    EXPECT_EQ(&*stringView.begin(), &strings[1]) << "a reference into the underlying range";
}

TEST_F(IteratorConceptsTest, RangesAlgorithmsOverTheDatasetAndItsViews) {
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    // The records ascend: a binary search finds each one.
    for (const int i : {0, 5, 11}) {
        const auto found = std::ranges::lower_bound(dataset, valueOf(i));
        EXPECT_EQ(found - dataset.begin(), i);
    }
    EXPECT_EQ(std::ranges::lower_bound(dataset, valueOf(kRecords)), dataset.end());

    const std::vector<std::uint32_t> table = {4, 10, 2, 7};
    const auto view = custom(dataset.begin(), table.cbegin(), table.cend());
    const auto largest = std::ranges::max_element(view);
    EXPECT_EQ(largest.index(), 10U);
    EXPECT_EQ(*largest, valueOf(10));
    EXPECT_EQ(std::ranges::distance(view), 4);
}

TEST_F(IteratorConceptsTest, SortingATabularViewSortsTheRecordsItNamesInPlace) {
    std::vector<int> records = {50, 10, 40, 30, 20};
    const std::vector<std::uint32_t> table = {4, 0, 2};
    const auto view = custom(records.begin(), table.cbegin(), table.cend());
    std::ranges::sort(view);
    // The view now reads in ascending order; records 1 and 3, outside the table, did not move.
    EXPECT_TRUE(std::ranges::is_sorted(view));
    EXPECT_EQ(records, (std::vector<int>{40, 10, 50, 30, 20}));
    EXPECT_EQ(view.index_table(), table) << "the table itself is not changed";

    std::sort(view.begin(), view.end(), std::greater<>());
    EXPECT_EQ(records, (std::vector<int>{40, 10, 20, 30, 50}));
}

TEST_F(IteratorConceptsTest, CacheServesInputAlgorithmsWithReferencesIntoItsPages) {
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    auto pages = cache(dataset.begin(), dataset.end(), 4, 2);
    std::vector<int> copied;
    std::ranges::copy(pages, std::back_inserter(copied));
    EXPECT_EQ(copied, numberValues(kRecords));

    const auto& held = *(pages.begin() + 9);  // in a page, not in the temporary iterator
    EXPECT_EQ(&held, &pages.at(9));
    EXPECT_EQ(held, valueOf(9));

    const std::vector<std::uint32_t> table = {6, 1};
    const auto view = custom(pages.begin(), table.cbegin(), table.cend());
    std::vector<int> viewed;
    std::ranges::copy(view, std::back_inserter(viewed));
    EXPECT_EQ(viewed, (std::vector<int>{valueOf(6), valueOf(1)}));
}

TEST(CacheIteratorTest, IteratorWithNoCacheThrowsOnDereference) {
    const DatasetCacheIt none{};
    EXPECT_FALSE(none.attached());
    try {
        *none;
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(std::string(error.what()), "Cache iterator on no cache: it was value-initialised and never assigned");
    }
    EXPECT_THROW(static_cast<void>(none.operator->()), std::out_of_range);
}

}  // namespace
}  // namespace orvex::test
