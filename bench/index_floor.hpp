#pragma once
// The floor of an index build: the least a program must do to write the index of a file of line
// records in the dataset's format, and nothing more. It reads the data file in large blocks, finds
// line ends with memchr, and for every line after the header appends the 16-byte entry of its
// start (the offset, little-endian, then 8 zero bytes) to a new file, which it makes durable the way
// the dataset does: fsync, rename into place, fsync of the folder. It parses nothing.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace bench_floor {

inline constexpr std::size_t kBlock = std::size_t{1} << 20;

[[noreturn]] inline void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    void close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail("close");
    }

private:
    int fd_;
};

inline void writeAll(int fd, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

// Entries pile up in one block, written when full.
class EntryWriter {
public:
    explicit EntryWriter(int fd) : fd_(fd), block_(std::make_unique<unsigned char[]>(kBlock)) {}
    void append(std::int64_t offset) {
        if (used_ == kBlock) flush();
        unsigned char* entry = block_.get() + used_;
        const auto bits = static_cast<std::uint64_t>(offset);
        for (int b = 0; b < 8; ++b) entry[b] = static_cast<unsigned char>(bits >> (8 * b));
        std::memset(entry + 8, 0, 8);
        used_ += 16;
        ++count_;
    }
    void flush() {
        writeAll(fd_, block_.get(), used_);
        used_ = 0;
    }
    std::int64_t count() const { return count_; }

private:
    int fd_;
    std::unique_ptr<unsigned char[]> block_;
    std::size_t used_ = 0;
    std::int64_t count_ = 0;
};

// Writes the index of the line records of dataPath to indexPath; returns the number of records.
// Throws std::system_error naming the call and the file.
inline std::int64_t buildFloorIndex(const std::string& dataPath, const std::string& indexPath) {
    Fd data(::open(dataPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (data.get() < 0) fail("open " + dataPath);
    const std::string temporary = indexPath + ".floor-tmp";
    Fd index(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (index.get() < 0) fail("open " + temporary);
    EntryWriter entries(index.get());

    const auto block = std::make_unique<char[]>(kBlock);
    std::int64_t blockStart = 0;
    // Every line end that more bytes follow starts a record: the header's starts record 0.
    bool lineStartPending = false;  // a line end was the last byte of the previous block
    for (;;) {
        const ssize_t got = ::read(data.get(), block.get(), kBlock);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read " + dataPath);
        }
        if (got == 0) break;
        const char* const first = block.get();
        const char* const last = first + got;
        if (lineStartPending) {
            entries.append(blockStart);
            lineStartPending = false;
        }
        for (const char* at = first; at < last;) {
            const auto* end = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(last - at)));
            if (end == nullptr) break;
            at = end + 1;
            if (at < last) {
                entries.append(blockStart + (at - first));
            } else {
                lineStartPending = true;  // a record starts here only if the file goes on
            }
        }
        blockStart += got;
    }
    entries.flush();
    if (::fsync(index.get()) != 0) fail("fsync " + temporary);
    index.close();
    if (std::rename(temporary.c_str(), indexPath.c_str()) != 0) fail("rename " + temporary);
    const std::filesystem::path parent = std::filesystem::path(indexPath).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    Fd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0 || ::fsync(folderFd.get()) != 0) fail("fsync " + folder);
    return entries.count();
}

}  // namespace bench_floor
