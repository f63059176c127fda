// Rebuilding the index of an open dataset: what its iterators see, and what a failed rebuild
// leaves.

#include <filesystem>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/indexed_dataset.hpp"
#include "test_files.hpp"
#include "test_parsers.hpp"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

class DatasetUpdateTest : public ::testing::Test {
protected:
    // Replaces the data file by a new file of that name: iterators that have the former one open
    // keep reading it, while whatever opens the path gets the new one.
    void replaceDataFile(const std::string& text) {
        const std::string fresh = folder.file("fresh.csv");
        writeFile(fresh, text);
        fs::rename(fresh, dataPath);
    }

    ScratchFolder folder;
    std::string dataPath = folder.file("numbers.csv");
    std::string indexPath = folder.file("numbers.idx");
};

TEST_F(DatasetUpdateTest, OpenIteratorsReadTheNewIndexAndDataAfterAnUpdate) {
    writeFile(dataPath, numberFile(10));
    NumberParser parser;
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    auto walker = dataset.begin();
    EXPECT_EQ(*walker, valueOf(0));
    EXPECT_EQ(*++walker, valueOf(1));  // open, its data buffered
    auto held = dataset.begin() + 3;
    EXPECT_EQ(*held, valueOf(3));
    auto beyond = dataset.begin() + 8;
    EXPECT_EQ(*beyond, valueOf(8));

    // Other numbers, other lengths, fewer records.
    replaceDataFile("value\n5\n66666\n7\n88\n9999999\n");
    dataset.update();
    ASSERT_EQ(dataset.size(), 5);
    EXPECT_EQ(*held, 88) << "the held record is read again";
    EXPECT_EQ(*walker, 66666);
    EXPECT_EQ(*++walker, 7);
    EXPECT_THROW(*beyond, std::ios_base::failure);
    EXPECT_EQ(*(beyond - 4), 9999999);
}

TEST_F(DatasetUpdateTest, FailedUpdateLeavesTheDatasetItsIteratorsAndItsIndexAsTheyWere) {
    writeFile(dataPath, numberFile(10));
    HookedParser parser;
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    const std::string index = readFile(indexPath);
    auto walker = dataset.begin();
    EXPECT_EQ(*walker, valueOf(0));

    *parser.afterRead = [](int value) {
        if (value == valueOf(6)) throw ParseError("no sixes today");
    };
    EXPECT_THROW(dataset.update(), std::runtime_error);
    *parser.afterRead = nullptr;

    EXPECT_EQ(dataset.size(), 10);
    EXPECT_EQ(readFile(indexPath), index);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"numbers.csv", "numbers.idx"}));
    EXPECT_EQ(*++walker, valueOf(1));
    EXPECT_EQ(*(dataset.begin() + 9), valueOf(9));
    EXPECT_EQ(dataset.end() - dataset.begin(), 10);
}

TEST_F(DatasetUpdateTest, FailedUpdateLeavesTheParserStateOfOpenIterators) {
    // The parser learns a factor from the header. The update scans a file with another factor
    // and a bad record; the open iterator goes on reading the former file with the former factor.
    writeFile(dataPath, "value x10\n1\n2\n3\n");
    ScalingParser parser;
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    auto it = dataset.begin();
    EXPECT_EQ(*it, 10);

    replaceDataFile("value x100\n1\n2\nbad\n");
    EXPECT_THROW(dataset.update(), std::runtime_error);
    EXPECT_EQ(*++it, 20);
    EXPECT_EQ(*++it, 30);
}

TEST_F(DatasetUpdateTest, SuccessfulUpdateTeachesTheParserTheNewHeader) {
    writeFile(dataPath, "value x10\n1\n2\n3\n");
    ScalingParser parser;
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    auto it = dataset.begin() + 1;
    EXPECT_EQ(*it, 20);

    replaceDataFile("value x100\n4\n5\n");
    dataset.update();
    EXPECT_EQ(*it, 500);
    EXPECT_EQ(*dataset.begin(), 400);
}

}  // namespace
}  // namespace orvex::test
