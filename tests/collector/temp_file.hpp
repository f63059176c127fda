// A text file in the temporary folder, removed when the object goes away.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace virelle::testing {

class TempFile {
 public:
  // The process id keeps concurrent test runs apart and the counter objects within one run, as in
  // "collector-test-4242-0.ini"; the unnamed stream closes at its statement's end, flushing the
  // text before the constructor returns.
  explicit TempFile(const std::string& text, const std::string& stem = "collector-test") {
    static std::atomic<int> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".ini"))
                .string();
    std::ofstream(path_, std::ios::binary) << text;
  }
  // Two copies would share one path, and the first destroyed would delete the other's file.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would terminate the test program.
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

}  // namespace virelle::testing
