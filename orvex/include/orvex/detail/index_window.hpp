#pragma once
// A run of consecutive entries of an index file held in memory, so that an iterator can check each
// record it reads against the entries around it without a system call per record.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "orvex/detail/file_descriptor.hpp"
#include "orvex/detail/index_file.hpp"

namespace orvex::detail {

class IndexWindow {
public:
    // The offset held by entry `record` of the open index file, read with the entries around it
    // when the window does not hold it. Throws std::runtime_error naming the index file when it
    // cannot be read or has no such entry, or the entry is not of the index format.
    std::int64_t offset(const FileDescriptor& index, const std::string& indexPath, std::int64_t record) {
        if (record < first_ || record >= first_ + count_) fill(index, indexPath, record);
        return decodeIndexEntry(bytes_.get() + (record - first_) * kIndexEntrySize, indexPath, record);
    }

private:
    // Entries read around a record reached by a jump, and ahead of a walk that has gone past the
    // window: a walk over a large file read 4 KiB of index per system call, which cost more than
    // the reading of the index itself.
    static constexpr std::int64_t kEntries = 256;
    static constexpr std::int64_t kWalkEntries = 4096;

    // Reads from the entry before `record` on: a lookup needs that one too, and a walk the ones after.
    void fill(const FileDescriptor& index, const std::string& indexPath, std::int64_t record) {
        const bool walking = count_ > 0 && record == first_ + count_;
        const std::int64_t entries = walking ? kWalkEntries : kEntries;
        if (capacity_ < entries) {
            bytes_ = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(entries * kIndexEntrySize));
            capacity_ = entries;
        }
        const std::int64_t from = record > 0 ? record - 1 : 0;
        std::size_t got = 0;
        count_ = 0;
        try {
            got = index.readAt(bytes_.get(), static_cast<std::size_t>(entries * kIndexEntrySize), from * kIndexEntrySize);
        } catch (const std::system_error& error) {
            throw std::runtime_error("Index file \"" + indexPath + "\" could not be read: " + error.code().message());
        }
        first_ = from;
        count_ = static_cast<std::int64_t>(got) / kIndexEntrySize;
        if (record >= first_ + count_) {
            throw std::runtime_error("Index file \"" + indexPath + "\" has no entry for record " + std::to_string(record));
        }
    }

    std::unique_ptr<unsigned char[]> bytes_;
    std::int64_t capacity_ = 0;  // entries bytes_ can hold
    std::int64_t first_ = 0;
    std::int64_t count_ = 0;
};

}  // namespace orvex::detail
