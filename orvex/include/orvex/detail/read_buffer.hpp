#pragma once
// Input stream buffer over a read-only file descriptor.
//
// Unlike std::filebuf it knows the file offset of its buffer, so the current position
// (seekoff(0, cur), hence tellg()) is answered from the buffer pointers without a system call,
// and a seek that lands inside the buffered bytes moves the read pointer only. Positions are
// plain byte offsets: the conversion state of the returned std::streampos is always zero.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>

#include "orvex/detail/file_descriptor.hpp"

namespace orvex::detail {

class ReadBuffer : public std::streambuf {
public:
    // file must be valid; path only serves the error messages. The first read, and the first after
    // a seek away from the buffered bytes, asks for firstRead bytes; each read that follows on from
    // the last asks for twice as many as the one before, up to the capacity. A record reached by a
    // jump thus costs a small read, and a walk soon reads in large ones. firstRead 0 means the
    // capacity.
    ReadBuffer(FileDescriptor file, std::string path, std::size_t capacity, std::size_t firstRead = 0)
        : file_(std::move(file)), path_(std::move(path)),
          capacity_(std::max(capacity, kPutBack + 1)),
          firstRead_(firstRead == 0 ? capacity_ : std::min(firstRead, capacity_)), nextRead_(firstRead_),
          buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {
        setg(buffer_.get(), buffer_.get(), buffer_.get());
    }

    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    // Byte offset in the file of the next character to be read. No system call.
    std::int64_t position() const noexcept { return bufferStart_ + (gptr() - eback()); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        // Keep the last few characters in front of the new data so that unget()/putback()
        // keep working across a refill.
        const auto held = static_cast<std::size_t>(egptr() - eback());
        const std::size_t keep = std::min(held, kPutBack);
        const std::int64_t end = bufferStart_ + static_cast<std::int64_t>(held);
        std::memmove(buffer_.get(), egptr() - keep, keep);
        const std::size_t wanted = std::min(nextRead_, capacity_ - keep);
        nextRead_ = std::min(nextRead_ * 2, capacity_);
        std::size_t got = 0;
        try {
            got = file_.readAt(buffer_.get() + keep, wanted, end);
        } catch (const std::system_error& error) {
            throw std::runtime_error("Data file \"" + path_ + "\" could not be read: " + error.code().message());
        }
        bufferStart_ = end - static_cast<std::int64_t>(keep);
        setg(buffer_.get(), buffer_.get() + keep, buffer_.get() + keep + got);
        return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return failedSeek();
        std::int64_t base = 0;
        if (direction == std::ios_base::cur) {
            base = position();
        } else if (direction == std::ios_base::end) {
            try {
                base = file_.length();
            } catch (const std::system_error&) {
                return failedSeek();
            }
        }
        return seekTo(base + offset);
    }

    pos_type seekpos(pos_type target, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return failedSeek();
        return seekTo(static_cast<std::int64_t>(static_cast<off_type>(target)));
    }

private:
    static constexpr std::size_t kPutBack = 16;

    static pos_type failedSeek() { return pos_type(off_type(-1)); }

    pos_type seekTo(std::int64_t offset) {
        if (offset < 0) return failedSeek();
        const std::int64_t held = egptr() - eback();
        if (offset >= bufferStart_ && offset <= bufferStart_ + held) {
            setg(eback(), eback() + (offset - bufferStart_), egptr());
        } else {
            // Nothing is read now: the next underflow reads from the new offset, a first read.
            bufferStart_ = offset;
            nextRead_ = firstRead_;
            setg(buffer_.get(), buffer_.get(), buffer_.get());
        }
        return pos_type(off_type(offset));
    }

    FileDescriptor file_;
    std::string path_;
    std::size_t capacity_;
    std::size_t firstRead_;
    std::size_t nextRead_;  // bytes the next refill asks for
    std::unique_ptr<char[]> buffer_;
    std::int64_t bufferStart_ = 0;  // file offset of eback()
};

// A read-only data stream: the buffer and the std::istream that parsers read from.
// Input errors of the file itself (EIO and the like) surface as exceptions instead of a
// quietly failed stream.
class DataStream {
public:
    DataStream(FileDescriptor file, std::string path, std::size_t capacity, std::size_t firstRead = 0)
        : buffer_(std::move(file), std::move(path), capacity, firstRead), stream_(&buffer_) {
        stream_.exceptions(std::ios_base::badbit);
    }
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    std::istream& stream() noexcept { return stream_; }
    std::int64_t position() const noexcept { return buffer_.position(); }

private:
    ReadBuffer buffer_;
    std::istream stream_;
};

}  // namespace orvex::detail
