// A buffered output file written under a temporary name and renamed into place by commit(), so
// that a failed run leaves no partial data file behind. The temporary file is created anew beside
// the final one under a name that nothing holds ("<file>.tmp.<pid>.<n>"): in a folder shared with
// others, a link planted there is neither followed nor replaced.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace virelle::synth {

class OutputFile {
public:
    // Creates the temporary file beside `path`. Throws std::runtime_error naming the path when it
    // cannot.
    explicit OutputFile(std::filesystem::path path);
    // Removes the temporary file unless commit() succeeded. Never throws.
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view text) {
        if (text.size() > buffer_.size() - used_) spill(text);
        else {
            std::copy(text.begin(), text.end(), buffer_.data() + used_);
            used_ += text.size();
        }
    }
    void write(char c) {
        if (used_ == buffer_.size()) flushBuffer();
        buffer_[used_++] = c;
    }
    void writeUnsigned(std::uint64_t value);
    // Shortest decimal text that reads back as exactly `value`.
    void writeShortest(double value);
    // A whole number given as a double (may exceed 64 bits), written without exponent or point.
    void writeWhole(double value);

    // Writes what is buffered, closes the file and renames it to its final name.
    // Throws std::runtime_error naming the path on any write, close or rename error.
    void commit();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };

    void spill(std::string_view text);
    void flushBuffer();

    std::filesystem::path path_;
    std::filesystem::path temporary_path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool committed_ = false;
};

}  // namespace virelle::synth
