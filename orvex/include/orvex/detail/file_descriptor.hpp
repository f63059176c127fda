#pragma once
// Owner of one POSIX file descriptor, with the few operations the dataset needs.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvex::detail {

class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Never throws: a descriptor whose close result matters is closed with close() first.
    ~FileDescriptor() { reset(); }

    // Opens an existing regular file for reading only; an invalid descriptor when that fails
    // (missing, unreadable, or a directory), errno then telling why (EISDIR for a directory).
    static FileDescriptor openReadOnly(const std::string& path) noexcept {
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.valid()) {
            struct stat info {};
            const bool known = ::fstat(file.fd_, &info) == 0;
            const int error = known ? EISDIR : errno;
            if (!known || S_ISDIR(info.st_mode)) {
                file.reset();
                errno = error;
            }
        }
        return file;
    }

    // Opens a folder so that its entries can be synced to disk; an invalid descriptor when that
    // fails (errno tells why).
    static FileDescriptor openFolder(const std::string& path) noexcept {
        return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // Creates a new file for writing; fails (invalid descriptor) when the path already exists.
    static FileDescriptor createExclusive(const std::string& path) noexcept {
        return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    }

    bool valid() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }

    // Length of the file in bytes. Throws std::system_error.
    std::int64_t length() const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
        return static_cast<std::int64_t>(info.st_size);
    }

    // Reads up to count bytes at the given file offset, retrying interrupted and short reads;
    // returns the number read, smaller than count only at the end of the file.
    // Throws std::system_error.
    std::size_t readAt(void* target, std::size_t count, std::int64_t offset) const {
        auto* bytes = static_cast<char*>(target);
        std::size_t done = 0;
        while (done < count) {
            const ::ssize_t n = ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "pread");
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    // Writes all count bytes at the current file position. Throws std::system_error.
    void writeAll(const void* source, std::size_t count) const {
        const auto* bytes = static_cast<const char*>(source);
        while (count > 0) {
            const ::ssize_t n = ::write(fd_, bytes, count);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "write");
            }
            bytes += n;
            count -= static_cast<std::size_t>(n);
        }
    }

    // Waits until what was written to the file (or, for a folder, its entries) is on disk.
    // Throws std::system_error.
    void sync() const {
        while (::fsync(fd_) != 0) {
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "fsync");
        }
    }

    // Closes the descriptor and reports a failed close (a written file may then be incomplete).
    // Throws std::system_error.
    void close() {
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "close");
        }
    }

    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace orvex::detail
