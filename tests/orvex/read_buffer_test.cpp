// The data stream under the dataset: positions, seeks and put-back across buffer refills, checked
// against the file's bytes with a buffer far smaller than the file.

#include <cstring>
#include <cwchar>
#include <ios>
#include <istream>
#include <string>

#include <gtest/gtest.h>

#include "orvex/detail/read_buffer.hpp"
#include "test_files.hpp"

namespace orvex::test {
namespace {

// The buffer's capacity, and the size of its first read after a jump (0: the capacity).
struct BufferSizes {
    std::size_t capacity;
    std::size_t firstRead;
};

class ReadBufferTest : public ::testing::TestWithParam<BufferSizes> {
protected:
    void SetUp() override {
        for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
        writeFile(path, text);
    }
    detail::DataStream open() {
        return {detail::FileDescriptor::openReadOnly(path), path, GetParam().capacity, GetParam().firstRead};
    }

    ScratchFolder folder;
    std::string path = folder.file("text.txt");
    std::string text;
};

TEST_P(ReadBufferTest, ReadsTheWholeFileAndTellsEveryPosition) {
    auto data = open();
    std::istream& in = data.stream();
    std::string read;
    for (char c; in.get(c);) {
        read += c;
        ASSERT_EQ(data.position(), static_cast<std::int64_t>(read.size()));
    }
    EXPECT_EQ(read, text);
}

TEST_P(ReadBufferTest, TellgGivesTheOffsetWithAZeroState) {
    auto data = open();
    std::istream& in = data.stream();
    std::string line;
    for (int i = 0; i < 57; ++i) std::getline(in, line);
    const std::streampos at = in.tellg();
    EXPECT_EQ(static_cast<std::streamoff>(at), static_cast<std::streamoff>(text.find("line 57")));
    std::mbstate_t state = at.state();
    const std::mbstate_t blank{};
    EXPECT_EQ(std::memcmp(&state, &blank, sizeof state), 0);
}

TEST_P(ReadBufferTest, SeeksAnywhereAndReadsTheBytesThere) {
    auto data = open();
    std::istream& in = data.stream();
    for (const std::size_t offset : {std::size_t{100}, std::size_t{3}, text.size() - 5, std::size_t{104}, std::size_t{0},
                                     std::size_t{2000}, std::size_t{1999}}) {
        in.clear();
        ASSERT_TRUE(in.seekg(static_cast<std::streamoff>(offset))) << offset;
        char got[4] = {};
        in.read(got, 4);
        EXPECT_EQ(std::string(got, 4), text.substr(offset, 4)) << "at " << offset;
        EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(offset + 4));
    }
    in.clear();
    in.seekg(-6, std::ios_base::end);
    std::string tail;
    std::getline(in, tail);
    EXPECT_EQ(tail, "e 299");
    in.clear();
    EXPECT_FALSE(in.seekg(-1)) << "a negative offset fails the seek";
}

TEST_P(ReadBufferTest, PutBackWorksAcrossRefills) {
    auto data = open();
    std::istream& in = data.stream();
    std::string read;
    for (char c; in.get(c);) {
        // Unget and read again a few characters at every step, whatever the buffer boundaries.
        ASSERT_TRUE(in.unget()) << "at " << read.size();
        char again = 0;
        in.get(again);
        ASSERT_EQ(again, c);
        read += c;
    }
    EXPECT_EQ(read, text);
}

TEST_P(ReadBufferTest, EndOfFileIsAnEmptyRead) {
    auto data = open();
    std::istream& in = data.stream();
    in.seekg(0, std::ios_base::end);
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(text.size()));
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, ReadBufferTest,
                         ::testing::Values(BufferSizes{1, 0}, BufferSizes{7, 0}, BufferSizes{64, 0},
                                           BufferSizes{std::size_t{1} << 16, 0},
                                           // Reads that grow from a few bytes: a refill smaller than the
                                           // put-back area, and reads that double past the capacity.
                                           BufferSizes{64, 3}, BufferSizes{std::size_t{1} << 16, 5}),
                         [](const ::testing::TestParamInfo<BufferSizes>& info) {
                             return "Capacity" + std::to_string(info.param.capacity) + "FirstRead" +
                                    std::to_string(info.param.firstRead);
                         });

}  // namespace
}  // namespace orvex::test
