// The writer of a new index: its steps towards a durable file in place, and the errors of the
// syncs to disk.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "orvex/detail/index_file.hpp"
#include "test_files.hpp"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

// The writer's calls run in a fixed order: append, finish, putInPlace, syncFolder. Until
// putInPlace the folder holds nothing but the temporary file, so no reader can find a half-written
// index under the final name.
TEST(IndexFileWriterTest, FinalPathAppearsOnlyWhenPutInPlace) {
    ScratchFolder folder;
    const std::string indexPath = folder.file("numbers.idx");
    detail::IndexFileWriter writer(indexPath);
    writer.append(6);
    writer.append(300);
    const std::string temporary = fs::path(writer.temporaryPath()).filename().string();

    const detail::FileDescriptor reader = writer.finish();
    EXPECT_EQ(folder.entries(), std::vector<std::string>{temporary});
    // Two appended offsets at 16 bytes each make 32.
    EXPECT_EQ(reader.length(), 32);

    writer.putInPlace();
    writer.syncFolder();
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"numbers.idx"});
    // The second entry starts at byte 16, and its first eight bytes hold the offset, 300.
    EXPECT_EQ(littleEndian64(readFile(indexPath), 16), 300);
    EXPECT_EQ(reader.length(), 32) << "the handle from finish() is on the file now in place";
}

TEST(IndexFileWriterTest, FolderThatCannotBeSyncedIsNamed) {
    ScratchFolder folder;
    const std::string inner = folder.file("inner");
    fs::create_directory(inner);
    const std::string indexPath = inner + "/numbers.idx";
    detail::IndexFileWriter writer(indexPath);
    writer.append(6);
    writer.finish();
    writer.putInPlace();
    // Removing the folder after the file is in place leaves syncFolder as the one step that can
    // fail, and makes it fail with "No such file or directory".
    fs::remove_all(inner);
    try {
        writer.syncFolder();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Folder \"" + inner + "\" of index file \"" + indexPath +
                                                 "\" could not be synced to disk: No such file or directory");
    }
}

// A pipe has a valid descriptor but cannot be synced, so the system answers with EINVAL. That
// exercises the error path without a failing disk.
TEST(IndexFileWriterTest, SyncOfAFileThatCannotBeSyncedThrows) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const detail::FileDescriptor readEnd(ends[0]);
    const detail::FileDescriptor writeEnd(ends[1]);
    try {
        writeEnd.sync();
        FAIL() << "no exception";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::invalid_argument));
    }
}

TEST(IndexFileWriterTest, FolderOfAnIndexPath) {
    struct Case {
        std::string path;
        std::string folder;
    };
    // A bare file name belongs to the current folder, and a file directly under the root keeps "/"
    // instead of being cut to an empty string.
    for (const Case& c : {Case{"numbers.idx", "."}, Case{"data/numbers.idx", "data"}, Case{"/numbers.idx", "/"},
                          Case{"/a/b/numbers.idx", "/a/b"}}) {
        EXPECT_EQ(detail::IndexFileWriter::folderOf(c.path), c.folder) << c.path;
    }
}

}  // namespace
}  // namespace orvex::test
