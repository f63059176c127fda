#pragma once
// Helpers shared by the fuzz targets: invariant checks that stop the run with the input saved,
// scratch files for readers that take a path, and a stream that hands out one character at a time.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ios>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/generator/chunked_buffer.hpp"

namespace virelle::fuzz {

// A broken invariant: says which, then aborts, which libFuzzer reports as a crash and saves the
// input (and which fails a corpus replay).
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "\n  %.*s", static_cast<int>(detail.size()), detail.data());
  std::fputc('\n', stderr);
  std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An in-memory file with a path (/proc/self/fd/N), rewritten for every input: the readers that take
// a path open it like any file, without touching the disk.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("virelle-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  // Replaces the content; returns the path to open.
  const std::string& write(std::string_view content) {
    if (::ftruncate(fd_, 0) != 0) throw std::system_error(errno, std::generic_category(), "ftruncate");
    std::size_t done = 0;
    while (done < content.size()) {
      const auto n = ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
      if (n < 0) throw std::system_error(errno, std::generic_category(), "pwrite");
      done += static_cast<std::size_t>(n);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

// A folder of its own under the temporary folder (TMPDIR), made afresh with a name no one can
// foresee (never one that someone else made), removed when the process ends normally.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Number of entries in the folder.
  std::size_t entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_)) ++n;
    return n;
  }

  void write(const std::string& name, std::string_view content) const {
    std::FILE* out = std::fopen(file(name).c_str(), "wb");
    if (out == nullptr) throw std::system_error(errno, std::generic_category(), "fopen " + file(name));
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + file(name));
  }

 private:
  std::filesystem::path path_;
};

// A stream buffer over a text that hands out one character per refill, so that every field and
// line crosses the end of the buffered characters: readers with an in-place fast path take their
// character-by-character path instead. Seeks within the text are supported.
class TrickleBuffer : public virelle::testing::ChunkedBuffer {
 public:
  explicit TrickleBuffer(std::string text) : ChunkedBuffer(std::move(text), 1) {}
};

}  // namespace virelle::fuzz
