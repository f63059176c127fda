// The paged cache: replacement by decayed hits, page contents, errors.

#include <cctype>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"
#include "test_files.hpp"
#include "test_parsers.hpp"

namespace orvex::test {
namespace {

using VectorCache = Cache<std::vector<int>::const_iterator>;

// Each value is ten times its index, so a value read through the cache tells which record it came
// from.
std::vector<int> iota(int n) {
    std::vector<int> values(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = 10 * i;
    return values;
}

// What one page must hold after the last access. The score is not looked at when first is -1.
struct PageState {
    int first;  // -1: never loaded
    double score;
};

// The accesses are made in order on a fresh cache. The expected states go by page position, one
// for each page, including those never loaded.
struct EvictionCase {
    const char* name;
    int size;
    std::uint32_t pageSize;
    std::uint32_t pages;
    std::vector<int> accesses;
    std::vector<PageState> expected;
};

// Pages 1 and 2 decay while page 3 serves thousands of hits, until both scores have fallen to 0:
// the tie at the next miss goes to the earliest page.
EvictionCase tieCase() {
    // Page 3 nears a score of 1 / (1 - 0.9) = 10 during its hits, and the miss for 30 decays that
    // to 9. With fewer hits page 1 would still have the lower score of the two idle pages, and
    // would be chosen without any tie.
    EvictionCase c{"ties go to the earliest page", 40, 10, 3, {0, 10}, {{30, 1.0}, {10, 0.0}, {20, 9.0}}};
    // The first of these accesses loads block 20 and the other 7999 are hits. 0.9 to the power
    // 8000 is about 1e-366, below what a double can hold, so the idle scores can no longer differ
    // by age.
    c.accesses.insert(c.accesses.end(), 8000, 20);
    c.accesses.push_back(30);
    return c;
}

class CacheEvictionTest : public ::testing::TestWithParam<EvictionCase> {};

// Replays the accesses of one case, then compares every page with its expected state. The scores
// are read only at the end, so they sum up the whole sequence of decays and hits.
TEST_P(CacheEvictionTest, PagesHoldTheExpectedBlocksAndScores) {
    const EvictionCase& c = GetParam();
    const auto records = iota(c.size);
    auto pages = cache(records.cbegin(), records.cend(), c.pageSize, c.pages);
    for (const int i : c.accesses) EXPECT_EQ(pages.at(i), 10 * i) << "record " << i;

    // Fatal on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(pages.pages().size(), c.expected.size());
    for (std::size_t p = 0; p < c.expected.size(); ++p) {
        const auto& page = pages.pages()[p];
        const PageState& want = c.expected[p];
        SCOPED_TRACE("page " + std::to_string(p + 1));
        EXPECT_EQ(page.loaded(), want.first >= 0);
        // A page never loaded has no block or score worth comparing.
        if (want.first < 0) continue;
        EXPECT_EQ(page.first(), want.first);
        // The expected scores are short decimal products, which need not round the same way as
        // repeated multiplication.
        EXPECT_NEAR(page.score(), want.score, 1e-9);
    }
}

// A score is followed by hand like this: three accesses to block 0 give 1, then 0.9 + 1 = 1.9,
// then 1.71 + 1 = 2.71, and the miss for 10 decays it to 2.439. A load sets the score to 1
// whatever the page had before, as the case with one page shows.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CacheEvictionTest,
    ::testing::Values(
        // Blocks 0, 10, 20 fill pages 1 to 3; at the miss for 30 the scores are 0.729, 0.81,
        // 0.9, so page 1 takes block 30.
        EvictionCase{"fill then evict the oldest", 40, 10, 3, {0, 10, 20, 30}, {{30, 1.0}, {10, 0.81}, {20, 0.9}}},
        // Page 1 scores 1.9 after the second access, 1.9 * 0.729 at the miss for 30: page 2 loses.
        EvictionCase{"hits protect a page", 40, 10, 3, {0, 0, 10, 20, 30}, {{0, 1.9 * 0.729}, {30, 1.0}, {20, 0.9}}},
        EvictionCase{"hit twice in a row", 40, 10, 3, {5}, {{0, 1.0}, {-1, 0}, {-1, 0}}},
        EvictionCase{"hit twice in a row, second", 40, 10, 3, {5, 6}, {{0, 1.9}, {-1, 0}, {-1, 0}}},
        // Never-loaded pages are used before any eviction, even after the first page has decayed.
        EvictionCase{"unloaded page before eviction", 40, 10, 3, {0, 0, 0, 10}, {{0, 2.71 * 0.9}, {10, 1.0}, {-1, 0}}},
        tieCase(),
        EvictionCase{"one page reloads", 40, 10, 1, {3, 15, 2}, {{0, 1.0}}},
        EvictionCase{"short last block", 25, 10, 2, {23}, {{20, 1.0}, {-1, 0}}}),
    [](const ::testing::TestParamInfo<EvictionCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique. Two case names that differ only in punctuation would therefore clash.
        std::string name = info.param.name;
        for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Record 23 belongs to the block starting at 10 * (23 / 10) = 20, which ends at record 24 instead
// of 29. Records 25 to 29 must not count as present, though a full block would cover them.
TEST(CacheTest, LastBlockHoldsOnlyTheRecordsThatExist) {
    const auto records = iota(25);
    auto pages = cache(records.cbegin(), records.cend(), 10, 3);
    EXPECT_EQ(pages.at(23), 230);
    const auto& page = pages.pages()[0];
    EXPECT_EQ(page.content(), (std::vector<int>{200, 210, 220, 230, 240}));
    for (int i = 15; i < 30; ++i) EXPECT_EQ(page.has(i), i >= 20 && i <= 24) << i;
}

// The read count shows when a block is loaded: 3 loads ten records, 4 is a hit, 15 and 2 each
// replace the only page, 39 loads block 30, and 30 is a hit in it.
TEST(CacheTest, OnePageReloadsForEveryOtherBlock) {
    NumberParser parser;
    ScratchFolder folder;
    writeFile(folder.file("n.csv"), numberFile(40));
    auto dataset = make_indexed_dataset(parser, folder.file("n.csv"), folder.file("n.idx"));
    auto pages = cache(dataset.begin(), dataset.end(), 10, 1);
    const std::vector<int> accesses = {3, 4, 15, 2, 39, 30};
    const std::vector<std::uint64_t> readsAfter = {10, 10, 20, 30, 40, 40};
    for (std::size_t a = 0; a < accesses.size(); ++a) {
        EXPECT_EQ(pages.at(accesses[a]), valueOf(accesses[a]));
        EXPECT_EQ(dataset.recordReads(), readsAfter[a]) << "after access " << accesses[a];
    }
}

// The blocks are loaded in file order, so each load carries on where the one before stopped. The
// ten loads read 9 * 10 + 5 = 95 records, none of them twice.
TEST(CacheTest, ForwardWalkReadsTheFileOnceWithoutLookups) {
    NumberParser parser;
    ScratchFolder folder;
    writeFile(folder.file("n.csv"), numberFile(95));
    auto dataset = make_indexed_dataset(parser, folder.file("n.csv"), folder.file("n.idx"));
    auto pages = cache(dataset.begin(), dataset.end(), 10, 2);
    std::vector<int> walked;
    for (auto it = pages.begin(); it != pages.end(); ++it) walked.push_back(*it);
    EXPECT_EQ(walked, numberValues(95));
    EXPECT_EQ(dataset.recordReads(), 95U);
    EXPECT_EQ(dataset.indexLookups(), 0U);
    // Jumping back costs one lookup for the block.
    EXPECT_EQ(pages.at(42), valueOf(42));
    // Block 40 had long been replaced in the two pages. Loading it again takes one lookup for the
    // block, not one for each of its ten records.
    EXPECT_EQ(dataset.indexLookups(), 1U);
}

// Record 25 is the first past the end, yet lies within the span of block 20, so the check has to
// use the record count and not the block.
TEST(CacheTest, RecordOutsideTheRangeIsRefused) {
    const auto records = iota(25);
    auto pages = cache(records.cbegin(), records.cend(), 10, 3);
    for (const int i : {-1, 25, 1000}) {
        try {
            pages.at(i);
            ADD_FAILURE() << "no exception for " << i;
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Cache record " + std::to_string(i) + " is out of range: the cache holds 25 records");
        }
    }
    // The refusal must come before a page is chosen or filled, so a bad index leaves the cache as
    // it was.
    for (const auto& page : pages.pages()) EXPECT_FALSE(page.loaded());
}

TEST(CacheTest, ZeroPageSizeOrCountIsRefused) {
    const auto records = iota(5);
    try {
        auto pages = cache(records.cbegin(), records.cend(), 0, 3);
        ADD_FAILURE() << "page size 0 accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Cache page size 0 is invalid: it must be from 1 to 2147483647");
    }
    try {
        auto pages = cache(records.cbegin(), records.cend(), 10, 0);
        ADD_FAILURE() << "page count 0 accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "Cache page count 0 is invalid: it must be at least 1");
    }
}

// A range of integers whose dereference throws at one record while that record is marked bad.
class FlakyIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = int;
    using difference_type = std::ptrdiff_t;
    using pointer = const int*;
    using reference = int;

    // All copies share the pointer, so a test can move the bad record after the cache has taken
    // its iterators. The integer must outlive them all.
    FlakyIterator(std::ptrdiff_t at, const int* bad) : at_(at), bad_(bad) {}
    int operator*() const {
        if (at_ == *bad_) throw std::runtime_error("record " + std::to_string(at_) + " is bad");
        return static_cast<int>(10 * at_);
    }
    // Only some random access operators are defined, despite the tag. Cache code that starts using
    // another one, such as -- or <, will not compile with this iterator until it is added.
    FlakyIterator& operator++() { ++at_; return *this; }
    FlakyIterator& operator+=(difference_type n) { at_ += n; return *this; }
    FlakyIterator operator+(difference_type n) const { return FlakyIterator(at_ + n, bad_); }
    difference_type operator-(const FlakyIterator& other) const { return at_ - other.at_; }
    bool operator!=(const FlakyIterator& other) const { return at_ != other.at_; }

private:
    std::ptrdiff_t at_;
    const int* bad_;
};

// Asking for record 12 loads records 10 to 19, so the load fails part way, at record 17.
TEST(CacheTest, PageWhoseLoadFailedIsLeftUnloadedAndLoadedAgainLater) {
    int bad = 17;
    auto pages = cache(FlakyIterator(0, &bad), FlakyIterator(30, &bad), 10, 2);
    EXPECT_EQ(pages.at(2), 20);
    try {
        pages.at(12);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "record 17 is bad");
    }
    EXPECT_TRUE(pages.pages()[0].loaded());
    EXPECT_FALSE(pages.pages()[1].loaded());
    // Record 12 comes before the bad one, but a partly filled page must not serve it.
    EXPECT_FALSE(pages.pages()[1].has(12));

    // No record has the index -1, so the same load now succeeds.
    bad = -1;
    EXPECT_EQ(pages.at(12), 120);
    EXPECT_EQ(pages.at(17), 170);
    // The failed page still counts as never loaded, so it is used again before block 0 would be
    // evicted.
    EXPECT_EQ(pages.pages()[1].first(), 10);
    EXPECT_EQ(pages.pages()[0].first(), 0);
}

// The message must name record 17, which could not be read, and not record 12, which was asked
// for. Afterwards both the dataset and the cache must go on working, as the read of record 25
// shows.
TEST(CacheTest, DatasetErrorsPassThroughAPageLoad) {
    NumberParser parser;
    ScratchFolder folder;
    const std::string dataPath = folder.file("n.csv");
    writeFile(dataPath, numberFile(30));
    auto dataset = make_indexed_dataset(parser, dataPath, folder.file("n.idx"));
    std::string spoiled = readFile(dataPath);
    spoiled.replace(spoiled.find(std::to_string(valueOf(17))), 4, "zzzz");
    writeFile(dataPath, spoiled);

    auto pages = cache(dataset.begin(), dataset.end(), 10, 2);
    EXPECT_EQ(pages.at(2), valueOf(2));
    try {
        pages.at(12);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Record could not be read (data file \"" + dataPath + "\", record 17)");
    }
    EXPECT_FALSE(pages.pages()[1].loaded());
    EXPECT_EQ(pages.at(25), valueOf(25));
}

// The reference points into the page's own storage. Blocks 0 and 10 fit in the two pages, so
// nothing is evicted and record 3 keeps its address; a third block could end that.
TEST(CacheTest, ReferenceStaysValidUntilItsPageIsLoadedAgain) {
    const auto records = iota(40);
    auto pages = cache(records.cbegin(), records.cend(), 10, 2);
    const int& held = pages.at(3);
    pages.at(13);
    pages.at(14);
    EXPECT_EQ(held, 30);
    EXPECT_EQ(&pages.at(3), &held);
}

// Two caches over the same records still give unequal iterators, since the cache counts as well as
// the position. A default-made iterator belongs to no cache and must still be comparable.
TEST(CacheIteratorTest, EqualOnlyOnTheSameCacheAndRecord) {
    const auto records = iota(20);
    auto one = cache(records.cbegin(), records.cend(), 10, 1);
    auto two = cache(records.cbegin(), records.cend(), 10, 1);
    EXPECT_TRUE(one.begin() + 3 == one.begin() + 3);
    EXPECT_FALSE(one.begin() + 3 != one.begin() + 3);
    EXPECT_TRUE(one.begin() + 3 != two.begin() + 3);
    EXPECT_TRUE(one.begin() != one.begin() + 1);

    const CacheIterator<std::vector<int>::const_iterator> unattached{};
    EXPECT_FALSE(unattached.attached());
    EXPECT_TRUE(one.begin().attached());
    EXPECT_TRUE(unattached != one.begin());
    EXPECT_EQ(one.end() - one.begin(), 20);
}

// Reading the same position twice counts as two accesses: 1, then 0.9 + 1 = 1.9. Moving the
// iterator counts as none, so only the read of record 15 decays the first page, to 1.71.
TEST(CacheIteratorTest, EveryDereferenceIsOneAccess) {
    const auto records = iota(40);
    auto pages = cache(records.cbegin(), records.cend(), 10, 2);
    auto it = pages.begin() + 5;
    EXPECT_EQ(*it, 50);
    EXPECT_EQ(*it, 50);
    EXPECT_NEAR(pages.pages()[0].score(), 1.9, 1e-12);
    it += 10;
    EXPECT_EQ(*it, 150);
    EXPECT_NEAR(pages.pages()[0].score(), 1.71, 1e-12);
    auto copy = it++;
    EXPECT_EQ(*copy, 150);
    EXPECT_EQ(*it, 160);
}

}  // namespace
}  // namespace orvex::test
