#pragma once
// Random access to the records of a text file through a binary index file.
//
// IndexedDataset<Parser> numbers the records of a data file from 0. The first time a dataset is
// opened without its index file, one sequential scan of the data file writes, for every record,
// the position where it begins (16 bytes per record, see detail/index_file.hpp); afterwards a
// record is reached by one index lookup and one seek. The index is used as found: it is never
// checked against the data file, and it is rebuilt only when it is missing.
//
// Files are only ever opened for reading, except the index while it is built: the scan writes a
// temporary file beside the index and renames it into place once the whole data file has been
// read, so a failed build leaves no index behind.

#include <cctype>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ios>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "orvex/detail/file_descriptor.hpp"
#include "orvex/detail/index_file.hpp"
#include "orvex/detail/read_buffer.hpp"
#include "orvex/record_parser.hpp"

namespace orvex {

// Parser: see RecordParser (record_parser.hpp).
template <RecordParser Parser>
class IndexedDataset {
public:
    using parser_type = Parser;
    using record_type = typename Parser::record_type;
    using value_type = record_type;
    class iterator;
    using const_iterator = iterator;

    // Copies the parser, then opens the index file if it exists, or else builds it (update()).
    // Throws std::runtime_error when a file cannot be opened ("Data file \"<path>\" failed to
    // open", "Index file \"<path>\" failed to open") or a record cannot be read during the build;
    // the parser's own exceptions from readBegin pass through unchanged.
    IndexedDataset(const Parser& parser, std::string dataPath, std::string indexPath)
        : parser_(parser), dataPath_(std::move(dataPath)), indexPath_(std::move(indexPath)) {
        if (doesFileExist(indexPath_)) {
            getSize();
        } else {
            update();
        }
    }

    // Iterators point at the dataset: it stays where it is for their whole life.
    IndexedDataset(const IndexedDataset&) = delete;
    IndexedDataset& operator=(const IndexedDataset&) = delete;
    IndexedDataset(IndexedDataset&&) = delete;
    IndexedDataset& operator=(IndexedDataset&&) = delete;
    ~IndexedDataset() = default;

    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, static_cast<std::uint64_t>(size_)); }

    // Number of records: the number of entries of the index file.
    std::int32_t size() const noexcept { return size_; }
    const std::string& dataPath() const noexcept { return dataPath_; }
    const std::string& indexPath() const noexcept { return indexPath_; }
    const Parser& parser() const noexcept { return parser_; }

    // How many times iterators of this dataset have looked a record up in the index file. A walk
    // over consecutive records through one iterator costs one lookup at most (none when it starts
    // at record 0 on a fresh iterator).
    std::uint64_t indexLookups() const noexcept { return indexLookups_; }
    // How many records iterators of this dataset have read from the data file (the index build
    // not counted).
    std::uint64_t recordReads() const noexcept { return recordReads_; }

    // True when the path can be opened for reading.
    static bool doesFileExist(const std::string& path) noexcept {
        return detail::FileDescriptor::openReadOnly(path).valid();
    }

    // Opens the data file and the index file (read only) and takes the size from the index
    // file's length: one record per whole 16 bytes, a shorter tail ignored.
    std::int32_t getSize() {
        data_.reset();
        index_.reset();
        data_ = openDataFile();
        index_ = openIndexFile();
        std::int64_t length = 0;
        try {
            length = index_.length();
        } catch (const std::system_error& error) {
            throw std::runtime_error("Index file \"" + indexPath_ + "\" could not be read: " + error.code().message());
        }
        const std::int64_t records = length / detail::kIndexEntrySize;
        if (records > std::numeric_limits<std::int32_t>::max()) {
            throw std::runtime_error("Index file \"" + indexPath_ + "\" holds " + std::to_string(records) +
                                     " records, more than " + std::to_string(std::numeric_limits<std::int32_t>::max()));
        }
        size_ = static_cast<std::int32_t>(records);
        return size_;
    }

    // Builds the index file by one scan of the data file: readBegin, then read and readSeparator
    // for each record until readSeparator returns false. A data file with nothing but white space
    // after its preamble has no record. A record that cannot be read (the parser throws or leaves the stream
    // failed, or the scan would not move on) ends the build with a std::runtime_error that begins
    // with the parser's message, if any, and names the data file and the record number (from 0).
    // The index file is then left as it was before the call.
    void update() {
        data_.reset();
        index_.reset();
        size_ = 0;
        detail::DataStream data(openDataFile(), dataPath_, kScanBufferBytes);
        detail::IndexFileWriter writer(indexPath_);
        const std::int32_t count = scan(data, writer);
        writer.commit();
        data_ = openDataFile();
        index_ = openIndexFile();
        size_ = count;
    }

private:
    static constexpr std::size_t kScanBufferBytes = std::size_t{1} << 20;
    static constexpr std::size_t kIteratorBufferBytes = std::size_t{1} << 16;
    static constexpr std::int64_t kMaxRecords = std::numeric_limits<std::int32_t>::max();

    // Reads the data file once and appends the start of every record to the writer; returns the
    // number of records.
    std::int32_t scan(detail::DataStream& data, detail::IndexFileWriter& writer) const {
        std::istream& in = data.stream();
        parser_.readBegin(in);
        if (onlyWhiteSpaceFollows(data)) return 0;
        record_type scratch{};
        std::int64_t count = 0;
        std::int64_t start = data.position();
        for (;;) {
            if (count == kMaxRecords) {
                throw std::runtime_error("Data file \"" + dataPath_ + "\" holds more than " + std::to_string(kMaxRecords) +
                                         " records");
            }
            try {
                parser_.read(in, scratch);
            } catch (const std::exception& error) {
                throw std::runtime_error(error.what() + recordContext(count));
            }
            if (in.fail()) throw std::runtime_error(unreadable(count));
            writer.append(detail::IndexEntry(start));
            bool more = false;
            try {
                more = parser_.readSeparator(in);
            } catch (const std::exception& error) {
                throw std::runtime_error(error.what() + recordContext(count));
            }
            ++count;
            if (!more) break;
            // A separator that fails the stream or does not move on would make the scan spin.
            const std::int64_t next = data.position();
            if (in.fail() || next <= start) throw std::runtime_error(unreadable(count));
            start = next;
        }
        return static_cast<std::int32_t>(count);
    }

    // True when nothing but white space stands between the stream's position and the end of the
    // file: the file holds no record (the separators of record files are white space). The
    // stream's position is left unchanged.
    static bool onlyWhiteSpaceFollows(detail::DataStream& data) {
        std::streambuf& buffer = *data.stream().rdbuf();
        const std::int64_t start = data.position();
        using traits = std::istream::traits_type;
        auto c = buffer.sgetc();
        while (!traits::eq_int_type(c, traits::eof()) && std::isspace(traits::to_char_type(c)) != 0) c = buffer.snextc();
        if (traits::eq_int_type(c, traits::eof())) return true;
        buffer.pubseekpos(start, std::ios_base::in);
        return false;
    }

    detail::FileDescriptor openDataFile() const {
        auto file = detail::FileDescriptor::openReadOnly(dataPath_);
        if (!file.valid()) throw std::runtime_error("Data file \"" + dataPath_ + "\" failed to open");
        return file;
    }

    detail::FileDescriptor openIndexFile() const {
        auto file = detail::FileDescriptor::openReadOnly(indexPath_);
        if (!file.valid()) throw std::runtime_error(detail::indexOpenFailure(indexPath_));
        return file;
    }

    std::string recordContext(std::int64_t record) const {
        return " (data file \"" + dataPath_ + "\", record " + std::to_string(record) + ")";
    }

    std::string unreadable(std::int64_t record) const { return "Record could not be read" + recordContext(record); }

    Parser parser_;
    detail::FileDescriptor data_;   // kept open, read only, for the dataset's life
    detail::FileDescriptor index_;  // idem
    std::string dataPath_;
    std::string indexPath_;
    std::int32_t size_ = 0;
    mutable std::uint64_t indexLookups_ = 0;
    mutable std::uint64_t recordReads_ = 0;
};

// Random-access iterator over the records of a dataset. Moving it never touches a file; the first
// dereference opens the iterator's own read-only handles on the data and index files, which it
// keeps until it is destroyed or assigned to. It holds the last record it read and remembers its
// number, so a walk over consecutive records reads on sequentially without consulting the index,
// and coming back to the record held costs nothing. Comparisons look at positions only.
//
// A copy takes the position and the held record but not the file handles: it opens its own when
// dereferenced. A move hands the open handles over to the target.
template <RecordParser Parser>
class IndexedDataset<Parser>::iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = record_type;
    using difference_type = std::int64_t;
    using pointer = const record_type*;
    using reference = const record_type&;

    // Not attached to any dataset; only ever assigned to.
    iterator() = default;
    iterator(const IndexedDataset* dataset, std::uint64_t position)
        : dataset_(dataset), position_(static_cast<std::int64_t>(position)) {}

    iterator(const iterator& other) : dataset_(other.dataset_), position_(other.position_), record_(other.record_) {}
    iterator(iterator&& other) noexcept(std::is_nothrow_move_constructible_v<record_type>)
        : dataset_(other.dataset_), position_(other.position_), lastRead_(std::exchange(other.lastRead_, kNothingRead)),
          record_(std::move(other.record_)), files_(std::move(other.files_)) {}

    iterator& operator=(const iterator& other) {
        if (this != &other) {
            files_.reset();
            lastRead_ = kNothingRead;
            dataset_ = other.dataset_;
            position_ = other.position_;
            record_ = other.record_;
        }
        return *this;
    }
    iterator& operator=(iterator&& other) noexcept(std::is_nothrow_move_assignable_v<record_type>) {
        if (this != &other) {
            files_ = std::move(other.files_);
            lastRead_ = std::exchange(other.lastRead_, kNothingRead);
            dataset_ = other.dataset_;
            position_ = other.position_;
            record_ = std::move(other.record_);
        }
        return *this;
    }
    ~iterator() = default;

    bool attached() const noexcept { return dataset_ != nullptr; }
    std::int64_t position() const noexcept { return position_; }

    // The record at the iterator's position (update()). The reference stays valid until this
    // iterator reads another record, is assigned to or is destroyed.
    reference operator*() const {
        update();
        return record_;
    }
    pointer operator->() const { return &**this; }

    // Brings the held record to the one at the position. Throws std::ios_base::failure
    // ("random access out of indexed file", io_errc::stream) outside [0, size) and on an
    // unattached iterator, std::runtime_error when a file cannot be opened or a record cannot be
    // read; the parser's exceptions pass through.
    void update() const {
        if (dataset_ == nullptr || position_ < 0 || position_ >= dataset_->size_) {
            throw std::ios_base::failure("random access out of indexed file", std::make_error_code(std::io_errc::stream));
        }
        if (!files_) open();
        if (lastRead_ == position_) return;
        std::istream& in = files_->data.stream();
        if (lastRead_ + 1 != position_) {
            const detail::IndexEntry entry = detail::readIndexEntry(files_->index, dataset_->indexPath_, position_);
            ++dataset_->indexLookups_;
            in.clear();
            if (!in.seekg(entry)) {
                throw std::runtime_error("Index file \"" + dataset_->indexPath_ + "\" holds an invalid position for record " +
                                         std::to_string(position_));
            }
        }
        // Until the read completes the stream stands nowhere known: a failed read forces a lookup.
        lastRead_ = kPositionUnknown;
        dataset_->parser_.read(in, record_);
        if (in.fail()) throw std::runtime_error(dataset_->unreadable(position_));
        dataset_->parser_.readSeparator(in);
        lastRead_ = position_;
        ++dataset_->recordReads_;
    }

    iterator& operator++() noexcept { ++position_; return *this; }
    iterator& operator--() noexcept { --position_; return *this; }
    iterator operator++(int) { iterator old(*this); ++position_; return old; }
    iterator operator--(int) { iterator old(*this); --position_; return old; }
    iterator& operator+=(difference_type n) noexcept { position_ += n; return *this; }
    iterator& operator-=(difference_type n) noexcept { position_ -= n; return *this; }
    iterator operator+(difference_type n) const { iterator moved(*this); moved.position_ += n; return moved; }
    iterator operator-(difference_type n) const { iterator moved(*this); moved.position_ -= n; return moved; }
    friend iterator operator+(difference_type n, const iterator& it) { return it + n; }
    difference_type operator-(const iterator& other) const noexcept { return position_ - other.position_; }

    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.position_ == b.position_; }
    friend std::strong_ordering operator<=>(const iterator& a, const iterator& b) noexcept {
        return a.position_ <=> b.position_;
    }

private:
    static constexpr std::int64_t kNothingRead = -1;       // the stream stands right after the preamble
    static constexpr std::int64_t kPositionUnknown = -2;   // a read failed part way

    struct Files {
        Files(detail::FileDescriptor dataFile, const std::string& dataPath)
            : data(std::move(dataFile), dataPath, kIteratorBufferBytes) {}
        detail::DataStream data;
        detail::FileDescriptor index;
    };

    void open() const {
        auto files = std::make_unique<Files>(dataset_->openDataFile(), dataset_->dataPath_);
        dataset_->parser_.readBegin(files->data.stream());
        files->index = dataset_->openIndexFile();
        files_ = std::move(files);
        lastRead_ = kNothingRead;
    }

    const IndexedDataset* dataset_ = nullptr;
    std::int64_t position_ = 0;
    mutable std::int64_t lastRead_ = kNothingRead;
    mutable record_type record_{};
    mutable std::unique_ptr<Files> files_;  // null while not open
};

// The dataset over dataPath, with its index at indexPath (built when missing).
template <RecordParser Parser>
IndexedDataset<Parser> make_indexed_dataset(const Parser& parser, const std::string& dataPath, const std::string& indexPath) {
    return IndexedDataset<Parser>(parser, dataPath, indexPath);
}

}  // namespace orvex
