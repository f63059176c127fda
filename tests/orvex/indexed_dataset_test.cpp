// Reading records through the indexed dataset's iterators.

#include <cerrno>
#include <ios>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "orvex/indexed_dataset.hpp"
#include "test_files.hpp"
#include "test_parsers.hpp"

namespace orvex::test {
namespace {

using Dataset = IndexedDataset<NumberParser>;

// Each test starts with a data file of ten records and no index, so the first make_indexed_dataset
// call in a test builds the index and later calls find it there. Record i holds 1000 + 7 * i,
// which makes a read of the wrong record show up as a wrong value.
class IndexedDatasetTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(dataPath, numberFile(10)); }

    // Declared before the paths, because their initializers call it and members are initialized in
    // order of declaration.
    ScratchFolder folder;
    std::string dataPath = folder.file("numbers.csv");
    std::string indexPath = folder.file("numbers.idx");
    NumberParser parser;
};

// Takes the iterator at any position and expects the failure on dereference, not on the arithmetic
// that led there. The message is compared as a prefix: rfind with position 0 can match only at the
// start.
void expectOutOfIndexedFile(const Dataset::iterator& it) {
    try {
        *it;
        ADD_FAILURE() << "no exception at position " << it.position();
    } catch (const std::ios_base::failure& failure) {
        EXPECT_EQ(failure.code(), std::make_error_code(std::io_errc::stream));
        // The library appends its own description of the error code after the message.
        EXPECT_EQ(std::string(failure.what()).rfind("random access out of indexed file", 0), 0U) << failure.what();
    }
}

TEST_F(IndexedDatasetTest, ReadsEveryRecordInOrderAndAtRandom) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    ASSERT_EQ(dataset.size(), 10);
    ASSERT_EQ(dataset.end() - dataset.begin(), 10);

    std::vector<int> walked;
    for (auto it = dataset.begin(); it != dataset.end(); ++it) walked.push_back(*it);
    EXPECT_EQ(walked, numberValues(10));

    // Each read uses a fresh iterator, so no stream left by an earlier read can help it reach its
    // record.
    for (const int i : {7, 2, 9, 0, 5}) EXPECT_EQ(*(dataset.begin() + i), valueOf(i)) << "record " << i;
}

// An iterator's stream stands just after the last record it read. Reading the following record
// continues from there, while any position behind the stream needs the index again. The two
// counters tell these cases apart: lookups count the jumps, reads count the records parsed.
TEST_F(IndexedDatasetTest, SequentialWalkLooksTheIndexUpOnceAndComingBackLooksUpAgain) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    auto it = dataset.begin() + 5;
    EXPECT_EQ(*it, valueOf(5));
    EXPECT_EQ(dataset.indexLookups(), 1U);
    EXPECT_EQ(*++it, valueOf(6));
    EXPECT_EQ(*++it, valueOf(7));
    EXPECT_EQ(dataset.indexLookups(), 1U);
    EXPECT_EQ(dataset.recordReads(), 3U);

    // The same position twice reads once; stepping back to it without reading costs nothing.
    EXPECT_EQ(*it, valueOf(7));
    ++it;
    --it;
    EXPECT_EQ(*it, valueOf(7));
    EXPECT_EQ(dataset.recordReads(), 3U);

    // From position 7 this goes back to 3, which the stream has already passed, hence the second
    // lookup.
    it -= 4;
    EXPECT_EQ(*it, valueOf(3));
    EXPECT_EQ(dataset.indexLookups(), 2U);
}

// readInto reads into the caller's record, with the walk going on sequentially whichever call reads next; the
// iterator keeps no record, so coming back to that position reads it again, through the index.
TEST_F(IndexedDatasetTest, ReadIntoGoesOnSequentiallyAndLeavesNoRecordHeld) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    auto it = dataset.begin() + 2;
    // No record has a negative value, so -1 shows whether readInto really wrote to the variable.
    int record = -1;
    it.readInto(record);
    EXPECT_EQ(record, valueOf(2));
    EXPECT_EQ(dataset.indexLookups(), 1U);
    ++it;
    EXPECT_EQ(*it, valueOf(3));  // the held record read next, on from the stream
    ++it;
    it.readInto(record);
    EXPECT_EQ(record, valueOf(4));
    EXPECT_EQ(dataset.indexLookups(), 1U);
    EXPECT_EQ(dataset.recordReads(), 3U);

    // Record 4 was read into the caller's record only: the iterator reads it again, finding it through the index.
    EXPECT_EQ(*it, valueOf(4));
    // The stream already stands after record 4, so reading that record again means going back
    // through the index, though the position has not changed.
    EXPECT_EQ(dataset.indexLookups(), 2U);
    EXPECT_EQ(dataset.recordReads(), 4U);
    // Now held: readInto copies it without reading.
    record = -1;
    it.readInto(record);
    EXPECT_EQ(record, valueOf(4));
    EXPECT_EQ(dataset.recordReads(), 4U);

    // Its checks and errors are those of a dereference.
    auto end = dataset.end();
    EXPECT_THROW(end.readInto(record), std::ios_base::failure);
}

// The stream of a new iterator stands at record 0 once the preamble is read, so a walk from the
// beginning needs no index entry to find its records. Ten records give ten reads and no lookup.
TEST_F(IndexedDatasetTest, FreshIteratorAtZeroReadsWithoutLookup) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    int sum = 0;
    for (auto it = dataset.begin(); it != dataset.end(); ++it) sum += *it;
    EXPECT_GT(sum, 0);
    EXPECT_EQ(dataset.indexLookups(), 0U);
    EXPECT_EQ(dataset.recordReads(), 10U);
}

// A copy takes the position but not the stream. It opens the data file at its own first
// dereference and finds its record through the index, so copying is cheap but the first read of a
// copy is not.
TEST_F(IndexedDatasetTest, CopiesOpenNothingUntilDereferencedAndThenUseTheIndex) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    const int openedByBuild = parser.opened->load();
    auto it = dataset.begin() + 5;
    EXPECT_EQ(*it, valueOf(5));
    ++it;
    EXPECT_EQ(*it, valueOf(6));
    EXPECT_EQ(parser.opened->load(), openedByBuild + 1);

    auto copy = it;
    // Goes from 6 to 8 and back, so that arithmetic in both directions is covered while the count
    // of opened files must stay put.
    auto moved = copy + 2;
    moved -= 2;
    auto assigned = dataset.begin();
    assigned = it;
    EXPECT_EQ(parser.opened->load(), openedByBuild + 1) << "copies and arithmetic open no file";

    const auto lookupsBefore = dataset.indexLookups();
    EXPECT_EQ(*copy, valueOf(6));
    EXPECT_EQ(parser.opened->load(), openedByBuild + 2);
    EXPECT_EQ(dataset.indexLookups(), lookupsBefore + 1);
    EXPECT_EQ(*assigned, valueOf(6));
    // The original keeps its own stream: the next record follows without a lookup.
    EXPECT_EQ(*++it, valueOf(7));
    // One lookup is that of copy and the other that of assigned, each starting on a stream of its
    // own. Reading record 7 through the original adds none.
    EXPECT_EQ(dataset.indexLookups(), lookupsBefore + 2);
}

// Unlike a copy, a moved-to iterator takes over the open stream. Record 4 therefore follows record
// 3 with no second lookup and no further file opened.
TEST_F(IndexedDatasetTest, MovedIteratorKeepsReadingSequentially) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    auto it = dataset.begin() + 3;
    EXPECT_EQ(*it, valueOf(3));
    auto moved = std::move(it);
    ++moved;
    EXPECT_EQ(*moved, valueOf(4));
    EXPECT_EQ(dataset.indexLookups(), 1U);
    EXPECT_EQ(parser.opened->load(), 2) << "one stream for the build, one for the iterator";
}

// Iterators may be moved to any position, even before the first record or far past the last. The
// range is checked on dereference, and a default-constructed iterator, which has no dataset, fails
// in the same way.
TEST_F(IndexedDatasetTest, PositionsOutsideTheRecordsThrowTheStreamFailure) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    expectOutOfIndexedFile(dataset.end());
    expectOutOfIndexedFile(dataset.begin() - 1);
    expectOutOfIndexedFile(dataset.begin() + 1000);
    expectOutOfIndexedFile(Dataset::iterator());
    // The iterator is still usable afterwards.
    auto it = dataset.end();
    --it;
    EXPECT_EQ(*it, valueOf(9));
}

// Equality ignores which dataset an iterator belongs to: position 2 of one file equals position 2
// of another. Callers must therefore compare iterators of the same dataset for the result to mean
// anything. Use attached() to tell whether an iterator has a dataset at all.
TEST_F(IndexedDatasetTest, ComparisonLooksAtPositionsOnlyAndAttachedAtTheDataset) {
    writeFile(folder.file("other.csv"), numberFile(3));
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    auto other = make_indexed_dataset(parser, folder.file("other.csv"), folder.file("other.idx"));
    EXPECT_TRUE(dataset.begin() + 2 == other.begin() + 2);
    EXPECT_FALSE(dataset.begin() + 2 != other.begin() + 2);
    EXPECT_TRUE(dataset.begin() < dataset.begin() + 1);
    EXPECT_EQ((dataset.begin() + 7) - (dataset.begin() + 2), 5);

    EXPECT_TRUE(dataset.begin().attached());
    EXPECT_FALSE(Dataset::iterator().attached());
    Dataset::iterator later;
    later = dataset.begin();
    EXPECT_TRUE(later.attached());
}

TEST_F(IndexedDatasetTest, SizeComesFromTheIndexLength) {
    struct Case {
        std::size_t indexBytes;
        int size;
    };
    // The first entries of a real index, cut to the given length; a tail under 16 bytes is ignored.
    { auto built = make_indexed_dataset(parser, dataPath, indexPath); }
    const std::string fullIndex = readFile(indexPath);
    // The size is the index length divided by 16, rounded down: 40 bytes hold two whole entries
    // and 8 bytes of tail, so the size is 2. An existing index of 0 bytes counts as one without
    // records and is not rebuilt, although the data file has ten.
    for (const Case& c : {Case{0, 0}, Case{15, 0}, Case{16, 1}, Case{40, 2}, Case{160, 10}}) {
        writeFile(indexPath, fullIndex.substr(0, c.indexBytes));
        auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        EXPECT_EQ(dataset.size(), c.size) << c.indexBytes << " bytes";
        EXPECT_EQ(dataset.end() - dataset.begin(), c.size);
        if (c.size == 0) {
            EXPECT_TRUE(dataset.begin() == dataset.end());
            expectOutOfIndexedFile(dataset.begin());
        } else {
            // With a shortened index the last record is the last one indexed, not the last in the
            // data file: for 40 bytes that is record 1.
            EXPECT_EQ(*(dataset.end() - 1), valueOf(c.size - 1));
            expectOutOfIndexedFile(dataset.end());
        }
    }
}

TEST_F(IndexedDatasetTest, RecordThatCannotBeReadIsReportedAndTheIteratorRecovers) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    auto it = dataset.begin();
    EXPECT_EQ(*it, valueOf(0));
    // Same length, record 2 spoiled: the index still fits the file.
    std::string text = readFile(dataPath);
    // Record 2 is "1014", four characters like its replacement, so the records after it keep their
    // offsets and their entries remain right.
    text.replace(text.find(std::to_string(valueOf(2))), 4, "abcd");
    writeFile(dataPath, text);
    auto reader = dataset.begin() + 1;
    EXPECT_EQ(*reader, valueOf(1));
    ++reader;
    try {
        *reader;
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Record could not be read (data file \"" + dataPath + "\", record 2)");
    }
    // The failed read left the position at 2, so one step leads to record 3.
    ++reader;
    EXPECT_EQ(*reader, valueOf(3));
    // Two steps back pass over the damaged record without a dereference between them, so it is not
    // read and raises nothing.
    --reader;
    --reader;
    EXPECT_EQ(*reader, valueOf(1));
}

// The index alone would be enough to give the size, yet construction still fails when the data
// file cannot be opened, so the error appears here and not at some later read.
TEST_F(IndexedDatasetTest, MissingDataFileIsReportedEvenWithAnIndex) {
    { auto built = make_indexed_dataset(parser, dataPath, indexPath); }
    std::filesystem::remove(dataPath);
    try {
        auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Data file \"" + dataPath + "\" failed to open: No such file or directory");
    }
}

TEST_F(IndexedDatasetTest, BothFilesMissingCreateNoIndex) {
    std::filesystem::remove(dataPath);
    EXPECT_THROW(make_indexed_dataset(parser, dataPath, indexPath), std::runtime_error);
    // The failure comes before anything is written: neither an index nor a temporary file stays
    // behind, which a later run could take for a valid empty index.
    EXPECT_TRUE(folder.entries().empty());
}

// The dataset holds no open data file for its iterators. Each opens the file by its path at its
// first read, so a file that disappears after construction is reported there, with the same
// message as at construction.
TEST_F(IndexedDatasetTest, DataFileRemovedAfterConstructionIsReportedAtFirstRead) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    std::filesystem::remove(dataPath);
    try {
        *dataset.begin();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Data file \"" + dataPath + "\" failed to open: No such file or directory");
    }
}

}  // namespace
}  // namespace orvex::test
