// The bytes of an index entry: written and read explicitly, the same on every standard library,
// and the same as the files written so far.

#include <array>
#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/detail/index_file.hpp"
#include "orvex/indexed_dataset.hpp"
#include "test_files.hpp"
#include "test_parsers.hpp"

namespace orvex::test {
namespace {

using Entry = std::array<unsigned char, 16>;

Entry encoded(std::int64_t offset) {
    Entry entry{};
    detail::encodeIndexEntry(offset, entry.data());
    return entry;
}

// An index file made of the given 16-byte entries.
std::string indexOf(const std::vector<Entry>& entries) {
    std::string bytes;
    for (const Entry& entry : entries) bytes.append(reinterpret_cast<const char*>(entry.data()), entry.size());
    return bytes;
}

// Entry bytes laid out by hand: the offset little-endian, then the eight state bytes.
Entry entryBytes(std::uint64_t offset, std::uint64_t state = 0) {
    Entry entry{};
    for (int b = 0; b < 8; ++b) {
        entry[static_cast<std::size_t>(b)] = static_cast<unsigned char>(offset >> (8 * b));
        entry[static_cast<std::size_t>(8 + b)] = static_cast<unsigned char>(state >> (8 * b));
    }
    return entry;
}

TEST(IndexEntryTest, OffsetIsLittleEndianThenEightZeroBytes) {
    struct Case {
        std::int64_t offset;
        Entry bytes;
    };
    const std::vector<Case> cases = {
        {0, Entry{}},
        {1, Entry{1}},
        {255, Entry{255}},
        {256, Entry{0, 1}},
        {0x0102030405060708, Entry{8, 7, 6, 5, 4, 3, 2, 1}},
        {std::numeric_limits<std::int64_t>::max(), Entry{255, 255, 255, 255, 255, 255, 255, 127}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoded(c.offset), c.bytes) << c.offset;
        EXPECT_EQ(detail::decodeIndexEntry(c.bytes.data(), "x.idx", 0), c.offset) << c.offset;
    }
}

// The files written before entries were encoded explicitly hold the raw bytes of a std::streampos.
TEST(IndexEntryTest, BytesAreThoseOfAStreamPositionUnderLibstdcxxOnX8664) {
#if defined(__GLIBCXX__) && defined(__x86_64__)
    static_assert(sizeof(std::streampos) == 16);
    for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{17}, std::int64_t{123456789012}}) {
        const std::streampos position{std::streamoff(offset)};
        Entry raw{};
        std::memcpy(raw.data(), &position, sizeof position);
        EXPECT_EQ(encoded(offset), raw) << offset;
    }
#else
    GTEST_SKIP() << "the earlier layout is that of libstdc++ on x86-64";
#endif
}

class IndexFormatTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(dataPath, "value\n10\n200\n3000\n"); }

    ScratchFolder folder;
    std::string dataPath = folder.file("numbers.csv");
    std::string indexPath = folder.file("numbers.idx");
    NumberParser parser;
};

TEST_F(IndexFormatTest, HandWrittenIndexIsReadAtItsOffsets) {
    // Records start at bytes 6, 9 and 13. (Record 0 is read straight after the preamble, without a
    // lookup.)
    writeFile(indexPath, indexOf({entryBytes(6), entryBytes(9), entryBytes(13)}));
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    ASSERT_EQ(dataset.size(), 3);
    for (const auto& [record, value] : std::vector<std::pair<int, int>>{{2, 3000}, {1, 200}, {0, 10}}) {
        EXPECT_EQ(*(dataset.begin() + record), value) << "record " << record;
    }

    // The last two swapped: the entries are checked against the records around them, and refused
    // rather than followed to the other record.
    writeFile(indexPath, indexOf({entryBytes(6), entryBytes(13), entryBytes(9)}));
    auto swapped = make_indexed_dataset(parser, dataPath, indexPath);
    for (const int record : {2, 1}) {
        try {
            const int value = *(swapped.begin() + record);
            ADD_FAILURE() << "record " << record << " read as " << value;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Index file does not fit its data file: the entry of record " +
                                                          std::to_string(record) + " says it starts at byte ",
                                                      0),
                      0U)
                << error.what();
        }
    }
}

TEST_F(IndexFormatTest, EntriesOfAnotherLayoutAreRefusedNamingFileAndRecord) {
    struct Case {
        const char* name;
        Entry entry;
        std::string message;  // "%s" stands for the index path
    };
    const std::string notZero = "Index file \"%s\" is not an index of 16-byte entries: bytes 8 to 15 of the entry of "
                                "record 1 are not zero";
    // A standard library that holds the state first writes the offset into bytes 8 to 15.
    Entry stateFirst{};
    std::memcpy(stateFirst.data() + 8, entryBytes(9).data(), 8);
    const std::vector<Case> cases = {
        {"state byte 8", entryBytes(9, 1), notZero},
        {"state byte 15", entryBytes(9, std::uint64_t{1} << 56), notZero},
        {"state first", stateFirst, notZero},
        {"negative offset", entryBytes(~std::uint64_t{0}), "Index file \"%s\" holds an invalid position for record 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(indexPath, indexOf({entryBytes(6), c.entry, entryBytes(13)}));
        auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, indexPath);
        try {
            *(dataset.begin() + 1);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
        // Reading the records around it checks that entry too (where record 0 ends, where the record
        // before 2 begins): they are refused with the same message.
        for (const int record : {2, 0}) {
            try {
                *(dataset.begin() + record);
                ADD_FAILURE() << "no exception for record " << record;
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), expected) << "record " << record;
            }
        }
    }
}

TEST_F(IndexFormatTest, BuiltIndexHasTheExplicitLayout) {
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(readFile(indexPath), indexOf({entryBytes(6), entryBytes(9), entryBytes(13)}));
}

}  // namespace
}  // namespace orvex::test
