// Every read of a record is checked against the index entries around it, so that an index entry
// that does not stand at its own record's start is refused instead of handing out another record.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/cache.hpp"
#include "orvex/detail/index_file.hpp"
#include "orvex/indexed_dataset.hpp"
#include "test_files.hpp"
#include "test_parsers.hpp"

namespace orvex::test {
namespace {

using Dataset = IndexedDataset<NumberParser>;

constexpr int kRecords = 40;
// In numberFile(): a six-byte header line, then five bytes per record ("1000\n", "1007\n", ...).
constexpr std::int64_t kFirstRecord = 6;
constexpr std::int64_t kRecordBytes = 5;
constexpr std::int64_t kFileBytes = kFirstRecord + kRecords * kRecordBytes;

std::int64_t startOf(int record) { return kFirstRecord + kRecordBytes * record; }

class IndexEntryCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dataPath, numberFile(kRecords));
        { const auto built = make_indexed_dataset(parser, dataPath, indexPath); }
    }

    // Overwrites entry `record` of the index with `offset`.
    void setEntry(int record, std::int64_t offset) {
        std::string bytes = readFile(indexPath);
        unsigned char entry[detail::kIndexEntrySize];
        detail::encodeIndexEntry(offset, entry);
        bytes.replace(static_cast<std::size_t>(record) * detail::kIndexEntrySize, detail::kIndexEntrySize,
                      reinterpret_cast<const char*>(entry), detail::kIndexEntrySize);
        writeFile(indexPath, bytes);
    }

    // The message of the error that reading record `record` through a fresh iterator raises; fails
    // the test when the read succeeds.
    std::string lookupError(const Dataset& dataset, int record) {
        try {
            const int value = *(dataset.begin() + record);
            ADD_FAILURE() << "record " << record << " read as " << value;
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return {};
    }

    std::string context(int record) const {
        return " (data file \"" + dataPath + "\", index file \"" + indexPath + "\", record " + std::to_string(record) + ")";
    }

    ScratchFolder folder;
    std::string dataPath = folder.file("numbers.csv");
    std::string indexPath = folder.file("numbers.idx");
    NumberParser parser;
};

// An entry that stands anywhere but at its own record's start, as one overwritten entry leaves it.
struct MisplacedEntry {
    const char* name;
    int record;
    std::int64_t offset;
};

const std::vector<MisplacedEntry> kMisplacedEntries = {
    {"the next record's entry", 20, startOf(21)},
    {"the previous record's entry", 20, startOf(19)},
    {"inside its record", 20, startOf(20) + 2},
    {"on its record's line end", 20, startOf(20) + 4},
    {"a record much further on", 20, startOf(35)},
    {"past the end of the data file", 20, kFileBytes + 100},
    {"record 0 at record 1", 0, startOf(1)},
    {"record 0 inside the header", 0, 2},
    {"the last record at the one before", kRecords - 1, startOf(kRecords - 2)},
    {"the last record inside the one before", kRecords - 1, startOf(kRecords - 2) + 1},
};

TEST_F(IndexEntryCheckTest, ALookupOfAMisplacedEntryIsRefusedNamingTheFilesAndTheRecord) {
    for (const MisplacedEntry& c : kMisplacedEntries) {
        SCOPED_TRACE(c.name);
        SetUp();
        setEntry(c.record, c.offset);
        const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        const std::string message = lookupError(dataset, c.record);
        EXPECT_EQ(message.rfind("Index file does not fit its data file: the entry of record " + std::to_string(c.record) +
                                    " says it starts at byte " + std::to_string(c.offset) + ", but ",
                                0),
                  0U)
            << message;
        EXPECT_TRUE(message.ends_with(context(c.record))) << message;
    }
}

TEST_F(IndexEntryCheckTest, TheRefusalSaysWhereTheRecordBeginsInstead) {
    setEntry(20, startOf(21));
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(lookupError(dataset, 20), "Index file does not fit its data file: the entry of record 20 says it starts at "
                                        "byte " + std::to_string(startOf(21)) + ", but record 19, read from byte " +
                                            std::to_string(startOf(19)) + " as its entry says, ends at byte " +
                                            std::to_string(startOf(20)) + context(20));

    setEntry(20, startOf(20));
    setEntry(0, startOf(1));
    const auto other = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(lookupError(other, 0), "Index file does not fit its data file: the entry of record 0 says it starts at "
                                     "byte " + std::to_string(startOf(1)) + ", but the records start at byte " +
                                         std::to_string(kFirstRecord) + context(0));
}

// Through a cache, as the generator reads: whatever the order of the accesses, no value but the
// record's own is ever handed out, and the access that needs the misplaced entry is refused.
TEST_F(IndexEntryCheckTest, ACacheNeverHandsOutAnotherRecordAndStopsAtTheMisplacedEntry) {
    const std::vector<std::vector<int>> orders = {
        {0, 10, 20, 30},  // forward, every block read on from the one before
        {30, 20, 10, 0},  // backward, every block looked up
        {20, 0, 30, 10},
    };
    for (const MisplacedEntry& c : kMisplacedEntries) {
        for (const auto& order : orders) {
            SCOPED_TRACE(std::string(c.name) + ", blocks from " + std::to_string(order.front()));
            SetUp();
            setEntry(c.record, c.offset);
            const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
            auto pages = cache(dataset.begin(), dataset.end(), 10, 2);
            bool refused = false;
            for (const int first : order) {
                try {
                    for (int i = first; i < first + 10; ++i) ASSERT_EQ(pages.at(i), valueOf(i)) << "record " << i;
                } catch (const std::runtime_error& error) {
                    EXPECT_NE(std::string(error.what()).find("Index file does not fit its data file"), std::string::npos)
                        << error.what();
                    refused = true;
                }
            }
            EXPECT_TRUE(refused) << "a walk over every record meets the misplaced entry";
        }
    }
}

// The entries after a record are checked as it is read: a walk that never looks the index up
// still stops at the first entry that does not follow from the records before it.
TEST_F(IndexEntryCheckTest, AWalkStopsAtTheFirstEntryThatDoesNotFollowTheRecordBefore) {
    setEntry(20, startOf(21));
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    std::vector<int> walked;
    try {
        for (auto it = dataset.begin(); it != dataset.end(); ++it) walked.push_back(*it);
        ADD_FAILURE() << "the walk read every record";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Index file does not fit its data file: the entry of record 20 says it "
                                             "starts at byte " + std::to_string(startOf(21)) + ", but record 19 ends "
                                             "at byte " + std::to_string(startOf(20)) + context(19));
    }
    EXPECT_EQ(walked, numberValues(19));
    EXPECT_EQ(dataset.indexLookups(), 0U);
}

// A long walk reads the index in larger and larger runs of entries; every record is still checked against its
// own, whichever run holds it: a walk over thousands of records reads them all, and stops at a misplaced entry
// far into the file, at the first record, within a run, at the edge of one.
TEST_F(IndexEntryCheckTest, ALongWalkChecksEveryEntryWhereverItsRunOfEntriesBegins) {
    constexpr int kMany = 9000;
    writeFile(dataPath, numberFile(kMany));
    std::filesystem::remove(indexPath);
    { const auto built = make_indexed_dataset(parser, dataPath, indexPath); }
    const std::string rightIndex = readFile(indexPath);
    {
        const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        std::vector<int> walked;
        for (auto it = dataset.begin(); it != dataset.end(); ++it) walked.push_back(*it);
        EXPECT_EQ(walked, numberValues(kMany));
        EXPECT_EQ(dataset.indexLookups(), 0U);
    }
    for (const int misplaced : {1, 255, 256, 257, 4351, 6000, kMany - 1}) {
        writeFile(indexPath, rightIndex);
        const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        const auto entryOf = [&](int record) {
            return littleEndian64(rightIndex, static_cast<std::size_t>(record) * detail::kIndexEntrySize);
        };
        setEntry(misplaced, entryOf(misplaced) + 1);
        int walked = 0;
        try {
            for (auto it = dataset.begin(); it != dataset.end(); ++it, ++walked) EXPECT_EQ(*it, valueOf(walked));
            ADD_FAILURE() << "the walk read every record past a misplaced entry " << misplaced;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Index file does not fit its data file: the entry of record " +
                                                     std::to_string(misplaced) + " says it starts at byte " +
                                                     std::to_string(entryOf(misplaced) + 1) + ", but record " +
                                                     std::to_string(misplaced - 1) + " ends at byte " +
                                                     std::to_string(entryOf(misplaced)) + context(misplaced - 1));
        }
        EXPECT_EQ(walked, misplaced - 1);
    }
}

TEST_F(IndexEntryCheckTest, EntriesPastARecordThatEndsTheDataFileAreRefused) {
    writeFile(dataPath, numberFile(kRecords - 5));  // the index still has kRecords entries
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(*(dataset.begin() + (kRecords - 7)), valueOf(kRecords - 7));
    EXPECT_EQ(lookupError(dataset, kRecords - 6), "Index file does not fit its data file: the entry of record " +
                                                      std::to_string(kRecords - 5) + " says it starts at byte " +
                                                      std::to_string(startOf(kRecords - 5)) +
                                                      ", but the data file ends after record " +
                                                      std::to_string(kRecords - 6) + context(kRecords - 6));
}

// A record that cannot be read says nothing about the entry of the one after it: that one is read
// as its entry says, and only the damaged record fails.
TEST_F(IndexEntryCheckTest, ADamagedRecordFailsAloneAndTheNextIsFoundThroughItsEntry) {
    std::string text = readFile(dataPath);
    text.replace(static_cast<std::size_t>(startOf(19)), 4, "abcd");  // same length: the index still fits
    writeFile(dataPath, text);
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(*(dataset.begin() + 20), valueOf(20));
    EXPECT_EQ(lookupError(dataset, 19), "Record could not be read (data file \"" + dataPath + "\", record 19)");
}

// What the checks must let through: records appended after the index was written are not in it,
// and the records it has are read as before.
TEST_F(IndexEntryCheckTest, RecordsAppendedAfterTheIndexAreNotInItAndTheOthersReadAsBefore) {
    writeFile(dataPath, numberFile(kRecords + 3));
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    ASSERT_EQ(dataset.size(), kRecords);
    EXPECT_EQ(*(dataset.begin() + (kRecords - 1)), valueOf(kRecords - 1));
    std::vector<int> walked;
    for (auto it = dataset.begin(); it != dataset.end(); ++it) walked.push_back(*it);
    EXPECT_EQ(walked, numberValues(kRecords));
}

// Records need not start lines: blank lines, leading blanks and several records on one line are
// found through the index as the scan found them.
TEST_F(IndexEntryCheckTest, RecordsAnywhereOnTheirLinesAreReadThroughLookups) {
    writeFile(dataPath, "value\n\n  1000\t1007 1014\n\n\n   1021\n1028   \n \n1035");
    std::filesystem::remove(indexPath);
    const auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    ASSERT_EQ(dataset.size(), 6);
    for (const int record : {5, 3, 1, 4, 0, 2}) EXPECT_EQ(*(dataset.begin() + record), valueOf(record)) << record;
    auto pages = cache(dataset.begin(), dataset.end(), 2, 1);
    for (const int record : {4, 1, 5, 2, 0, 3}) EXPECT_EQ(pages.at(record), valueOf(record)) << record;
}

}  // namespace
}  // namespace orvex::test
