#pragma once
// Random access to the records of a text file through a binary index file.
//
// IndexedDataset<Parser> numbers the records of a data file from 0. The first time a dataset is
// opened without its index file, one sequential scan of the data file writes, for every record,
// the position where it begins (16 bytes per record, see detail/index_file.hpp); afterwards a
// record is reached by one index lookup and one seek. The index is used as found, and rebuilt only
// when it is missing or update() is called; but every record read is checked against the entries
// around it (see iterator::update), so an entry that does not stand at its own record's start is
// refused rather than yielding another record.
//
// Files are only ever opened for reading, except the index while it is built: the scan writes a
// temporary file beside the index, syncs it to disk and renames it into place once the whole data
// file has been read, so a failed build leaves no index behind and a crash no truncated one.
//
// Threads: const operations of one dataset may run in several threads at once, each thread
// reading through iterators of its own, provided the parser's const operations may too (every
// iterator calls the dataset's one parser). getSize() and update() need the dataset to
// themselves. An iterator belongs to one thread: even its const operator* reads into it.

#include <atomic>
#include <cctype>
#include <cerrno>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ios>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "orvex/detail/arrow_proxy.hpp"
#include "orvex/detail/file_descriptor.hpp"
#include "orvex/detail/index_file.hpp"
#include "orvex/detail/index_window.hpp"
#include "orvex/detail/read_buffer.hpp"
#include "orvex/detail/read_tally.hpp"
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
    // open: <the system's reason>", "Index file \"<path>\" failed to open: <reason>", e.g. "No
    // such file or directory", "Is a directory") and as update() does when the build fails;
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
    // at record 0 on a fresh iterator). Counted by all threads alike (relaxed atomic counters).
    std::uint64_t indexLookups() const noexcept { return indexLookups_.load(std::memory_order_relaxed); }
    // How many records iterators of this dataset have read from the data file for their positions
    // (neither the index build nor the second reading of the record before one reached through the
    // index, which checks its entry, counted).
    std::uint64_t recordReads() const { return recordReads_->total(); }

    // True when the path can be opened for reading.
    static bool doesFileExist(const std::string& path) noexcept {
        return detail::FileDescriptor::openReadOnly(path).valid();
    }

    // Opens the data file and the index file (read only) and takes the size from the index
    // file's length: one record per whole 16 bytes, a shorter tail ignored. When it throws, the
    // dataset is left as it was. Iterators reopen their files at their next dereference.
    std::int32_t getSize() {
        detail::FileDescriptor data = openDataFile();
        detail::FileDescriptor index = openIndexFile();
        std::int64_t length = 0;
        try {
            length = index.length();
        } catch (const std::system_error& error) {
            throw std::runtime_error("Index file \"" + indexPath_ + "\" could not be read: " + error.code().message());
        }
        const std::int64_t records = length / detail::kIndexEntrySize;
        if (records > kMaxRecords) {
            throw std::runtime_error("Index file \"" + indexPath_ + "\" holds " + std::to_string(records) +
                                     " records, more than " + std::to_string(kMaxRecords));
        }
        adopt(std::move(data), std::move(index), static_cast<std::int32_t>(records));
        return size_;
    }

    // Builds the index file anew by one scan of the data file: readBegin, then read (or skip, when
    // the parser offers it: SkippingRecordParser) and readSeparator for each record until
    // readSeparator returns false. A data file with nothing but white space after its preamble has
    // no record.
    //
    // Strong guarantee: the scan runs on a copy of the parser, and the dataset takes the new size
    // and files only once the whole data file was read and the new index is in place; until then
    // the former index file and the dataset stay as they were. Iterators taken before see the new
    // index: each one reopens its files at its next dereference, and reads its record again.
    // Caches over the dataset keep the copies they hold.
    //
    // Throws, for a record that cannot be read (numbered from 0):
    //  - an exception of the parser derived from std::exception: a std::runtime_error whose
    //    message is the parser's followed by " (data file \"<path>\", record <n>)", with the
    //    parser's exception nested in it (std::rethrow_if_nested gives it back);
    //  - std::bad_alloc, and exceptions not derived from std::exception, unchanged; so are the
    //    exceptions of readBegin;
    //  - a record that leaves the stream failed, or a scan that would not move on:
    //    std::runtime_error "Record could not be read (data file \"<path>\", record <n>)";
    // and std::runtime_error naming the file when a file cannot be opened, written or synced to
    // disk. When only the final sync of the index's folder fails, the dataset already uses the
    // new index.
    void update() {
        const Parser scanner(parser_);
        detail::DataStream data(openDataFile(), dataPath_, kScanBufferBytes);
        detail::IndexFileWriter writer(indexPath_);
        const std::int32_t count = scan(scanner, data, writer);
        detail::FileDescriptor dataFile = openDataFile();
        detail::FileDescriptor indexFile = writer.finish();
        writer.putInPlace();
        adopt(std::move(dataFile), std::move(indexFile), count);
        writer.syncFolder();
    }

private:
    static constexpr std::size_t kScanBufferBytes = std::size_t{1} << 20;
    static constexpr std::size_t kIteratorBufferBytes = std::size_t{1} << 16;
    // An iterator's reads after a jump start at one file system page and grow as it walks on: a
    // cache page of a thousand short records needs some 30 KiB, and a lookup of one record 4 KiB,
    // where a full buffer after every jump copied 64 KiB out of the kernel each time.
    static constexpr std::size_t kIteratorFirstReadBytes = std::size_t{1} << 12;
    static constexpr std::int64_t kMaxRecords = std::numeric_limits<std::int32_t>::max();

    // Switches the dataset to another index: what iterators compare their generation with.
    void adopt(detail::FileDescriptor data, detail::FileDescriptor index, std::int32_t size) noexcept {
        data_ = std::move(data);
        index_ = std::move(index);
        size_ = size;
        ++generation_;
    }

    // Reads the data file once and appends the start of every record to the writer; returns the
    // number of records.
    std::int32_t scan(const Parser& parser, detail::DataStream& data, detail::IndexFileWriter& writer) const {
        std::istream& in = data.stream();
        parser.readBegin(in);
        if (onlyWhiteSpaceFollows(data)) return 0;
        // Where a record ends is all the scan needs: a parser that can skip records is not asked to
        // build them.
        [[maybe_unused]] record_type scratch{};
        const auto passOver = [&] {
            if constexpr (SkippingRecordParser<Parser>) {
                parser.skip(in);
            } else {
                parser.read(in, scratch);
            }
        };
        std::int64_t count = 0;
        std::int64_t start = data.position();
        for (;;) {
            if (count == kMaxRecords) {
                throw std::runtime_error("Data file \"" + dataPath_ + "\" holds more than " + std::to_string(kMaxRecords) +
                                         " records");
            }
            atRecord(count, passOver);
            if (in.fail()) throw std::runtime_error(unreadable(count));
            writer.append(start);
            const bool more = atRecord(count, [&] { return static_cast<bool>(parser.readSeparator(in)); });
            ++count;
            if (!more) break;
            // A separator that fails the stream or does not move on would make the scan spin.
            const std::int64_t next = data.position();
            if (in.fail() || next <= start) throw std::runtime_error(unreadable(count));
            start = next;
        }
        return static_cast<std::int32_t>(count);
    }

    // Runs one step of the parser on `record` during the scan: a std::exception comes out with
    // the data file and the record added to its message, the original nested; std::bad_alloc (no
    // fault of the record) and what is no std::exception pass through.
    template <class Step>
    decltype(auto) atRecord(std::int64_t record, Step&& step) const {
        try {
            return std::forward<Step>(step)();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            std::throw_with_nested(std::runtime_error(error.what() + recordContext(record)));
        }
    }

    // True when nothing but white space stands between the stream's position and the end of the
    // file: the file holds no record (the separators of record files are white space). The
    // stream's position is left unchanged.
    static bool onlyWhiteSpaceFollows(detail::DataStream& data) {
        std::streambuf& buffer = *data.stream().rdbuf();
        const std::int64_t start = data.position();
        using traits = std::istream::traits_type;
        const auto isSpace = [](traits::int_type c) {
            return std::isspace(static_cast<unsigned char>(traits::to_char_type(c))) != 0;
        };
        auto c = buffer.sgetc();
        while (!traits::eq_int_type(c, traits::eof()) && isSpace(c)) c = buffer.snextc();
        if (traits::eq_int_type(c, traits::eof())) return true;
        buffer.pubseekpos(start, std::ios_base::in);
        return false;
    }

    detail::FileDescriptor openDataFile() const {
        auto file = detail::FileDescriptor::openReadOnly(dataPath_);
        if (!file.valid()) {
            throw std::runtime_error("Data file \"" + dataPath_ + "\" failed to open: " +
                                     std::generic_category().message(errno));
        }
        return file;
    }

    detail::FileDescriptor openIndexFile() const {
        auto file = detail::FileDescriptor::openReadOnly(indexPath_);
        if (!file.valid()) throw std::runtime_error(detail::indexOpenFailure(indexPath_, errno));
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
    std::uint64_t generation_ = 0;  // changes whenever the dataset takes an index (getSize, update)
    mutable std::atomic<std::uint64_t> indexLookups_{0};
    // Counted on a slot per open iterator: an atomic increment per record cost as much as reading it.
    std::shared_ptr<detail::ReadTally> recordReads_ = std::make_shared<detail::ReadTally>();
};

// Random-access iterator over the records of a dataset. Moving it never touches a file; the first
// dereference opens the iterator's own read-only handles on the data and index files, which it
// keeps until it is destroyed or assigned to (or the dataset takes another index). It holds the
// last record it read and remembers its number, so a walk over consecutive records reads on
// sequentially without consulting the index, and coming back to the record held costs nothing.
// Comparisons look at positions only.
//
// Dereferencing yields a copy of the record, not a reference: the record lives in the iterator,
// and a reference to it would die with a temporary iterator (std::reverse_iterator, views,
// `const auto& r = *dataset.begin();`). It models std::random_access_iterator; its legacy
// category is input, because the older requirements of a forward iterator ask for a reference.
//
// A copy takes the position and the held record but not the file handles: it opens its own when
// dereferenced (adaptors that copy before each dereference, such as std::reverse_iterator, open
// files every time; walk with one iterator where speed matters). A move hands the open handles
// over to the target.
template <RecordParser Parser>
class IndexedDataset<Parser>::iterator {
public:
    using iterator_concept = std::random_access_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = record_type;
    using difference_type = std::int64_t;
    using reference = record_type;
    using pointer = detail::ArrowProxy<record_type>;

    // Not attached to any dataset; only ever assigned to.
    iterator() = default;
    iterator(const IndexedDataset* dataset, std::uint64_t position)
        : dataset_(dataset), position_(static_cast<std::int64_t>(position)) {}

    iterator(const iterator& other) : dataset_(other.dataset_), position_(other.position_), record_(other.record_) {}
    iterator(iterator&& other) noexcept(std::is_nothrow_move_constructible_v<record_type>)
        : dataset_(other.dataset_), position_(other.position_), lastRead_(std::exchange(other.lastRead_, kNothingRead)),
          holding_(other.holding_),
          generation_(other.generation_), record_(std::move(other.record_)), files_(std::move(other.files_)) {}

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
            holding_ = other.holding_;
            generation_ = other.generation_;
            dataset_ = other.dataset_;
            position_ = other.position_;
            record_ = std::move(other.record_);
        }
        return *this;
    }
    ~iterator() = default;

    bool attached() const noexcept { return dataset_ != nullptr; }
    std::int64_t position() const noexcept { return position_; }

    // A copy of the record at the iterator's position (update()).
    reference operator*() const { return update(); }
    // Reads the record as operator* does; the pointer stays valid until the end of the expression.
    pointer operator->() const { return pointer(**this); }
    reference operator[](difference_type n) const { return *(*this + n); }

    // Brings the held record to the one at the position and returns it: the reference stays
    // valid until this iterator reads another record, is assigned to or is destroyed (copy it
    // before, as operator* does). Throws std::ios_base::failure ("random access out of indexed
    // file", io_errc::stream) outside [0, size) and on an unattached iterator,
    // std::runtime_error when a file cannot be opened, the index entry is not valid or a record
    // cannot be read; the parser's exceptions pass through.
    //
    // Every record is checked against the index entries around it before it is handed out: it
    // must start where its entry says and end (with its separator) where the next entry says; an
    // entry used to seek must be where the record before it ends (the end of the preamble for
    // record 0), which reads that record once more. So an entry that does not stand at its own
    // record's start (written for another version of the data file, overwritten, shifted) is
    // refused with a std::runtime_error "Index file does not fit its data file: ..." naming the
    // data file, the index file and the record, instead of yielding another record.
    const record_type& update() const {
        prepare();
        if (lastRead_ == position_ && holding_) return record_;
        holding_ = false;
        read(record_);
        holding_ = true;
        return record_;
    }

    // Reads the record at the position into `record`, as update() would into the iterator, with the
    // same checks and exceptions, but without keeping it: a caller that keeps records of its own (a
    // cache page) is spared a copy of each. The stream stays where the record ends, so reading the
    // next record, by either call, goes on sequentially; the iterator holds no record afterwards.
    void readInto(record_type& record) const {
        prepare();
        if (lastRead_ == position_ && holding_) {
            record = record_;
            return;
        }
        holding_ = false;
        read(record);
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
            : data(std::move(dataFile), dataPath, kIteratorBufferBytes, kIteratorFirstReadBytes) {}
        detail::DataStream data;
        detail::FileDescriptor index;
        detail::IndexWindow entries;
        std::int64_t recordsStart = 0;  // where the preamble ends
        detail::ReadTally::Slot reads;  // this iterator's share of the dataset's recordReads()
    };

    // The checks that come before any read: a position in range, the files of the current index open.
    void prepare() const {
        if (dataset_ == nullptr || position_ < 0 || position_ >= dataset_->size_) {
            throw std::ios_base::failure("random access out of indexed file", std::make_error_code(std::io_errc::stream));
        }
        if (!files_ || generation_ != dataset_->generation_) open();
    }

    // Reads the record at the position into `target`, checked against the entries around it (see
    // update()), from where the stream stands when that is where the record starts, or else from
    // its entry.
    void read(record_type& target) const {
        std::istream& in = files_->data.stream();
        const bool lookup = lastRead_ + 1 != position_;
        // Until the read completes the stream stands nowhere known: a failed read forces a lookup.
        lastRead_ = kPositionUnknown;
        if (lookup) {
            seekToRecord();
            dataset_->indexLookups_.fetch_add(1, std::memory_order_relaxed);
        } else if (position_ == 0) {
            expectRecordsStartAtEntryZero(files_->data.position());
        }
        dataset_->parser_.read(in, target);
        if (in.fail()) throw std::runtime_error(dataset_->unreadable(position_));
        const bool more = static_cast<bool>(dataset_->parser_.readSeparator(in));
        if (position_ + 1 < dataset_->size_) {
            const std::int64_t next = entry(position_ + 1);
            if (!more || in.fail()) throwMisfit(position_, position_ + 1, next, "the data file ends after record ", position_);
            const std::int64_t end = files_->data.position();
            if (end != next) throwMisfit(position_, position_ + 1, next, "record " + std::to_string(position_) + " ends at byte ", end);
        }
        lastRead_ = position_;
        files_->reads.add();
    }

    // Opens the iterator's own handles on the dataset's current files.
    void open() const {
        files_.reset();
        lastRead_ = kNothingRead;
        auto files = std::make_unique<Files>(dataset_->openDataFile(), dataset_->dataPath_);
        dataset_->parser_.readBegin(files->data.stream());
        files->recordsStart = files->data.position();
        files->index = dataset_->openIndexFile();
        files->reads = detail::ReadTally::slot(dataset_->recordReads_);
        files_ = std::move(files);
        generation_ = dataset_->generation_;
    }

    std::int64_t entry(std::int64_t record) const {
        return files_->entries.offset(files_->index, dataset_->indexPath_, record);
    }

    // Puts the data stream at the start of the record at the position, found through its entry,
    // once the entry is shown to stand where the record before it ends: that record is read
    // again from its own entry (into the held record, which the read that follows replaces). When
    // that record cannot be read (damaged data, or its own entry wrong), nothing is known of the
    // entry and the record is read from it all the same: the damage is reported where it lies.
    void seekToRecord() const {
        std::istream& in = files_->data.stream();
        const std::int64_t offset = entry(position_);
        if (position_ == 0) {
            expectRecordsStartAtEntryZero(files_->recordsStart);
        } else {
            const std::int64_t previous = position_ - 1;
            const std::int64_t previousOffset = entry(previous);
            seekTo(previous, previousOffset);
            bool read = false;
            bool more = false;
            try {
                dataset_->parser_.read(in, record_);
                read = !in.fail();
                more = read && static_cast<bool>(dataset_->parser_.readSeparator(in));
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                read = false;
            }
            if (read && (!more || files_->data.position() != offset)) {
                const std::string before = "record " + std::to_string(previous) + ", read from byte " +
                                           std::to_string(previousOffset) + " as its entry says, ";
                if (!more) throwMisfit(position_, position_, offset, before + "ends the data file");
                throwMisfit(position_, position_, offset, before + "ends at byte ", files_->data.position());
            }
        }
        seekTo(position_, offset);
    }

    void expectRecordsStartAtEntryZero(std::int64_t recordsStart) const {
        const std::int64_t offset = entry(0);
        if (offset != recordsStart) throwMisfit(position_, 0, offset, "the records start at byte ", recordsStart);
    }

    void seekTo(std::int64_t record, std::int64_t offset) const {
        std::istream& in = files_->data.stream();
        in.clear();
        if (!in.seekg(std::streampos(std::streamoff(offset)))) {
            throw std::runtime_error("Index file \"" + dataset_->indexPath_ + "\" holds an invalid position for record " +
                                     std::to_string(record));
        }
    }

    // Throws "Index file does not fit its data file: the entry of record <record> says it starts
    // at byte <offset>, but <instead><number> (data file "...", index file "...", record <reading>)",
    // the number left out when negative.
    [[noreturn, gnu::cold, gnu::noinline]] void throwMisfit(std::int64_t reading, std::int64_t record, std::int64_t offset,
                                                            const std::string& instead, std::int64_t number = -1) const {
        throw std::runtime_error("Index file does not fit its data file: the entry of record " + std::to_string(record) +
                                 " says it starts at byte " + std::to_string(offset) + ", but " + instead +
                                 (number < 0 ? std::string() : std::to_string(number)) + " (data file \"" +
                                 dataset_->dataPath_ + "\", index file \"" + dataset_->indexPath_ + "\", record " +
                                 std::to_string(reading) + ")");
    }

    const IndexedDataset* dataset_ = nullptr;
    std::int64_t position_ = 0;
    mutable std::int64_t lastRead_ = kNothingRead;   // the record the stream stands after
    mutable bool holding_ = false;                   // record_ is that record (not so after readInto)
    mutable std::uint64_t generation_ = 0;  // the dataset's generation when files_ were opened
    mutable record_type record_{};
    mutable std::unique_ptr<Files> files_;  // null while not open
};

// The dataset over dataPath, with its index at indexPath (built when missing).
template <RecordParser Parser>
IndexedDataset<Parser> make_indexed_dataset(const Parser& parser, const std::string& dataPath, const std::string& indexPath) {
    return IndexedDataset<Parser>(parser, dataPath, indexPath);
}

}  // namespace orvex
