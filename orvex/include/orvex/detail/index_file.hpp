#pragma once
// Layout of an index file, and the writer that builds one safely.
//
// An index file is a bare array of 16-byte entries, one per record, entry i at byte 16 * i:
//   bytes 0 to 7    where the record begins in the data file: a byte offset, as a signed 64-bit
//                   integer, little-endian;
//   bytes 8 to 15   zero.
// These are the bytes of a std::streampos as libstdc++ holds it on x86-64 (the offset, then a
// conversion state that is all zero for byte files), which is how index files were first written:
// those files stay valid. Entries are encoded and decoded byte by byte, so a file means the same
// under any standard library and on any byte order (decoding reads the offset with one load where
// the machine's own order is little-endian).

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "orvex/detail/file_descriptor.hpp"

namespace orvex::detail {

inline constexpr std::int64_t kIndexEntrySize = 16;

// Writes the entry of a record that begins at `offset` into out[0] to out[15].
inline void encodeIndexEntry(std::int64_t offset, unsigned char* out) noexcept {
    const auto bits = static_cast<std::uint64_t>(offset);
    for (int b = 0; b < 8; ++b) out[b] = static_cast<unsigned char>(bits >> (8 * b));
    for (int b = 8; b < 16; ++b) out[b] = 0;
}

// The offset held by the entry in[0] to in[15] of `record`. Throws std::runtime_error naming the
// index file and the record when the entry is not of this format: bytes 8 to 15 not zero (a file
// of another kind, or written by a standard library that lays positions out otherwise), or a
// negative offset.
[[noreturn, gnu::cold, gnu::noinline]] inline void throwBadIndexEntry(const unsigned char* in, const std::string& indexPath,
                                                                     std::int64_t record) {
    for (int b = 8; b < 16; ++b) {
        if (in[b] != 0) {
            throw std::runtime_error("Index file \"" + indexPath + "\" is not an index of 16-byte entries: bytes 8 to 15 of "
                                     "the entry of record " + std::to_string(record) + " are not zero");
        }
    }
    throw std::runtime_error("Index file \"" + indexPath + "\" holds an invalid position for record " + std::to_string(record));
}

// Every record read decodes the entry that follows it, so this is kept to two loads on a
// little-endian machine; the checks fail only on a damaged or foreign file.
inline std::int64_t decodeIndexEntry(const unsigned char* in, const std::string& indexPath, std::int64_t record) {
    std::uint64_t bits = 0;
    std::uint64_t tail = 0;
    std::memcpy(&tail, in + 8, sizeof tail);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, in, sizeof bits);
    } else {
        for (int b = 7; b >= 0; --b) bits = (bits << 8) | in[b];
    }
    // Bytes 8 to 15 zero, and an offset that is not negative.
    if (tail != 0 || bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) [[unlikely]] {
        throwBadIndexEntry(in, indexPath, record);
    }
    return static_cast<std::int64_t>(bits);
}

// "Index file \"<path>\" failed to open: <reason>", the reason being the system's text for the
// error number `error` (errno right after the failed call).
inline std::string indexOpenFailure(const std::string& indexPath, int error) {
    return "Index file \"" + indexPath + "\" failed to open: " + std::generic_category().message(error);
}

// Writes the entries of a new index into a temporary file beside the final one. Until
// putInPlace() the final path is untouched, and a writer destroyed before it removes its
// temporary file, so a failed build leaves no trace.
//
// The steps that make the new index durable, in order: finish() (flush, fsync of the file),
// putInPlace() (rename over the final path), syncFolder() (fsync of the folder, so that the rename
// itself survives a power loss). Without the first fsync a crash could leave an index of the right
// name but empty or short, which later runs would trust.
class IndexFileWriter {
public:
    explicit IndexFileWriter(std::string indexPath)
        : finalPath_(std::move(indexPath)), pending_(std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes)) {
        static std::atomic<unsigned> counter{0};
        const std::string stem = finalPath_ + ".tmp." + std::to_string(::getpid()) + ".";
        for (int attempt = 0; attempt < 100 && !file_.valid(); ++attempt) {
            tempPath_ = stem + std::to_string(counter.fetch_add(1));
            file_ = FileDescriptor::createExclusive(tempPath_);
            if (!file_.valid() && errno != EEXIST) break;
        }
        if (!file_.valid()) throw std::runtime_error(indexOpenFailure(finalPath_, errno));
    }

    IndexFileWriter(const IndexFileWriter&) = delete;
    IndexFileWriter& operator=(const IndexFileWriter&) = delete;

    ~IndexFileWriter() {
        if (!inPlace_) {
            file_.reset();
            std::remove(tempPath_.c_str());
        }
    }

    // Appends the entry of a record that begins at `offset`; entries reach the file in large
    // blocks.
    void append(std::int64_t offset) {
        if (used_ == kBlockBytes) flush();
        encodeIndexEntry(offset, pending_.get() + used_);
        used_ += kIndexEntrySize;
    }

    // Writes what is pending, waits until the whole file is on disk and closes it. Returns a
    // read-only handle on the finished file, which stays valid across putInPlace().
    // Throws std::runtime_error naming the index file.
    FileDescriptor finish() {
        flush();
        try {
            file_.sync();
        } catch (const std::system_error& error) {
            throw failure("could not be synced to disk", error);
        }
        FileDescriptor reader = FileDescriptor::openReadOnly(tempPath_);
        if (!reader.valid()) throw std::runtime_error(indexOpenFailure(finalPath_, errno));
        try {
            file_.close();
        } catch (const std::system_error& error) {
            throw failure("could not be written", error);
        }
        return reader;
    }

    // Renames the finished file to the final path, replacing any file there.
    // Throws std::runtime_error naming the index file; the final path is then untouched.
    void putInPlace() {
        if (std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
            throw failure("could not be put in place", std::system_error(errno, std::generic_category(), "rename"));
        }
        inPlace_ = true;
    }

    // Makes the rename durable: fsync of the folder that holds the index.
    // Throws std::runtime_error naming the folder and the index file.
    void syncFolder() const {
        const std::string folder = folderOf(finalPath_);
        const FileDescriptor handle = FileDescriptor::openFolder(folder);
        try {
            if (!handle.valid()) throw std::system_error(errno, std::generic_category(), "open");
            handle.sync();
        } catch (const std::system_error& error) {
            throw std::runtime_error("Folder \"" + folder + "\" of index file \"" + finalPath_ +
                                     "\" could not be synced to disk: " + error.code().message());
        }
    }

    const std::string& temporaryPath() const noexcept { return tempPath_; }

    // The folder that holds `path` ("." for a bare file name).
    static std::string folderOf(const std::string& path) {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        return parent.empty() ? std::string(".") : parent.string();
    }

private:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;  // per write

    void flush() {
        if (used_ == 0) return;
        try {
            file_.writeAll(pending_.get(), used_);
        } catch (const std::system_error& error) {
            throw failure("could not be written", error);
        }
        used_ = 0;
    }

    std::runtime_error failure(const char* what, const std::system_error& error) const {
        return std::runtime_error("Index file \"" + finalPath_ + "\" " + what + ": " + error.code().message());
    }

    std::string finalPath_;
    std::string tempPath_;
    FileDescriptor file_;
    std::unique_ptr<unsigned char[]> pending_;
    std::size_t used_ = 0;
    bool inPlace_ = false;
};

}  // namespace orvex::detail
