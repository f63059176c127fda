/*
 * Collects output in a memory buffer and passes it to a temporary file, which takes the final name
 * only at commit. Small writes stay in the buffer; one that does not fit goes through spill, which
 * empties the buffer first so that bytes keep their order. The number writers format into a local
 * array and use the same path. commit must be the last call, as it gives up the file handle, and
 * an object destroyed without a successful commit deletes its temporary file.
 */
#include "tools/synth/output_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace virelle::synth {

namespace {

constexpr std::size_t buffer_size = 1 << 20;

// Reads errno, so it must run before another library call can change it.
std::string error_text() { return std::strerror(errno); }

// Creates a file of its own beside `path`: a name that nothing holds yet (O_EXCL), so that a link planted at the
// name in a folder shared with others is neither followed nor replaced; another name is tried while one is taken.
// Returns the open file and sets `temporary` to its name.
std::FILE* create_temporary_beside(const std::filesystem::path& path, std::filesystem::path& temporary) {
    // Shared by all output files of the process, so two of them for one path get different names;
    // the process id in the stem separates concurrent runs.
    static std::atomic<unsigned> counter{0};
    const std::string stem = path.string() + ".tmp." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = stem + std::to_string(counter.fetch_add(1));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a taken name is worth another try. Other errors, such as a missing folder,
            // would meet the next name too.
            if (errno == EEXIST) continue;
            break;
        }
        std::FILE* file = ::fdopen(fd, "wb");
        if (file == nullptr) {
            // close and unlink may overwrite errno, which the constructor reports after the null
            // return.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = error;
        }
        return file;
    }
    return nullptr;
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path path) : path_{std::move(path)}, buffer_(buffer_size) {
    file_.reset(create_temporary_beside(path_, temporary_path_));
    if (!file_) {
        throw std::runtime_error("cannot create a temporary file beside \"" + path_.string() + "\": " + error_text());
    }
}

OutputFile::~OutputFile() {
    if (committed_) return;
    // Closes the file before its name is removed. Text still in buffer_ is dropped.
    file_.reset();
    std::error_code ignored;
    std::filesystem::remove(temporary_path_, ignored);
}

void OutputFile::flushBuffer() {
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_.get()) != used_)
        throw std::runtime_error("writing \"" + temporary_path_.string() + "\" failed: " + error_text());
    used_ = 0;
}

void OutputFile::spill(std::string_view text) {
    flushBuffer();
    // Text as large as the buffer goes straight to the file. Anything shorter now fits: with
    // 1,048,570 bytes held, a 10-byte text causes a flush and leaves used_ at 10.
    if (text.size() >= buffer_.size()) {
        if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size())
            throw std::runtime_error("writing \"" + temporary_path_.string() + "\" failed: " + error_text());
        return;
    }
    std::copy(text.begin(), text.end(), buffer_.data());
    used_ = text.size();
}

void OutputFile::writeUnsigned(std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void OutputFile::writeShortest(double value) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void OutputFile::writeWhole(double value) {
    // Below 2^63 the value fits the integer type and takes the shorter path; larger ones are
    // formatted as doubles with no decimals.
    if (value < 0x1.0p63) {
        writeUnsigned(static_cast<std::uint64_t>(value));
        return;
    }
    char digits[400];  // the largest double has 309 digits
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 0);
    write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void OutputFile::commit() {
    flushBuffer();
    // Ownership is given up first, so that fclose runs once even when an error is thrown below.
    std::FILE* file = file_.release();
    // Must be read before fclose, which ends the stream's life.
    const bool write_error = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || write_error)
        throw std::runtime_error("writing \"" + temporary_path_.string() + "\" failed: " + error_text());
    std::error_code error;
    // Replaces a file already at the final path.
    std::filesystem::rename(temporary_path_, path_, error);
    if (error)
        throw std::runtime_error("renaming \"" + temporary_path_.string() + "\" to \"" + path_.string() +
                                 "\" failed: " + error.message());
    // Set last: after a failure in any earlier step the destructor still removes the temporary
    // file.
    committed_ = true;
}

}  // namespace virelle::synth
