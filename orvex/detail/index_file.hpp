#pragma once
// Layout of an index file and the writer that builds one safely.
//
// An index file is a bare array of entries, one per record, entry i at byte 16 * i. An entry is
// the data stream's position object exactly as the stream library holds it: the byte offset as
// a signed 64-bit integer, then the multibyte conversion state (all zero bytes for byte files).

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ios>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "orvex/detail/file_descriptor.hpp"

namespace orvex::detail {

using IndexEntry = std::streampos;

inline constexpr std::int64_t kIndexEntrySize = 16;
static_assert(sizeof(IndexEntry) == kIndexEntrySize, "an index entry is the 16-byte stream position object");
static_assert(std::is_trivially_copyable_v<IndexEntry>, "index entries are written and read as raw bytes");

inline std::string indexOpenFailure(const std::string& indexPath) {
    return "Index file \"" + indexPath + "\" failed to open";
}

// Writes the entries of a new index into a temporary file beside the final one; commit() renames
// it into place. Until then the final path is untouched, and a writer destroyed without commit()
// removes its temporary file, so a failed build leaves no index behind.
class IndexFileWriter {
public:
    explicit IndexFileWriter(std::string indexPath) : finalPath_(std::move(indexPath)) {
        static std::atomic<unsigned> counter{0};
        const std::string stem = finalPath_ + ".tmp." + std::to_string(::getpid()) + ".";
        for (int attempt = 0; attempt < 100 && !file_.valid(); ++attempt) {
            tempPath_ = stem + std::to_string(counter.fetch_add(1));
            file_ = FileDescriptor::createExclusive(tempPath_);
            if (!file_.valid() && errno != EEXIST) break;
        }
        if (!file_.valid()) throw std::runtime_error(indexOpenFailure(finalPath_));
        pending_.reserve(kBlockEntries);
    }

    IndexFileWriter(const IndexFileWriter&) = delete;
    IndexFileWriter& operator=(const IndexFileWriter&) = delete;

    ~IndexFileWriter() {
        if (!committed_) {
            file_.reset();
            std::remove(tempPath_.c_str());
        }
    }

    // Appends one entry; entries reach the file in large blocks.
    void append(const IndexEntry& entry) {
        pending_.push_back(entry);
        if (pending_.size() == kBlockEntries) flush();
    }

    // Writes what is pending, closes the file and renames it to the final path.
    // Throws std::runtime_error naming the index file.
    void commit() {
        flush();
        try {
            file_.close();
        } catch (const std::system_error& error) {
            throw writeFailure(error);
        }
        if (std::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
            throw std::runtime_error("Index file \"" + finalPath_ + "\" could not be put in place: " +
                                     std::error_code(errno, std::generic_category()).message());
        }
        committed_ = true;
    }

    const std::string& temporaryPath() const noexcept { return tempPath_; }

private:
    static constexpr std::size_t kBlockEntries = 1 << 16;  // 1 MiB per write

    void flush() {
        if (pending_.empty()) return;
        try {
            file_.writeAll(pending_.data(), pending_.size() * sizeof(IndexEntry));
        } catch (const std::system_error& error) {
            throw writeFailure(error);
        }
        pending_.clear();
    }

    std::runtime_error writeFailure(const std::system_error& error) const {
        return std::runtime_error("Index file \"" + finalPath_ + "\" could not be written: " + error.code().message());
    }

    std::string finalPath_;
    std::string tempPath_;
    FileDescriptor file_;
    std::vector<IndexEntry> pending_;
    bool committed_ = false;
};

// Reads entry `record` of an open index file. Throws std::runtime_error when the file is shorter.
inline IndexEntry readIndexEntry(const FileDescriptor& index, const std::string& indexPath, std::int64_t record) {
    IndexEntry entry;
    std::size_t got = 0;
    try {
        got = index.readAt(&entry, sizeof entry, record * kIndexEntrySize);
    } catch (const std::system_error& error) {
        throw std::runtime_error("Index file \"" + indexPath + "\" could not be read: " + error.code().message());
    }
    if (got != sizeof entry) {
        throw std::runtime_error("Index file \"" + indexPath + "\" has no entry for record " + std::to_string(record));
    }
    return entry;
}

}  // namespace orvex::detail
