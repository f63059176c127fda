#pragma once
// Scratch folders and small fixture files for the toolkit's tests.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvex::test {

namespace fs = std::filesystem;

// A fresh folder per test, removed with everything in it afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "orvex-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // Give back the write permission that a test may have taken away.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Names of the entries of the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of record i in the number files written below.
inline int valueOf(int i) { return 1000 + 7 * i; }

// A header line, then valueOf(i) for records 0 to count - 1, one per line.
inline std::string numberFile(int count) {
    std::ostringstream text;
    text << "value\n";
    for (int i = 0; i < count; ++i) text << valueOf(i) << '\n';
    return text.str();
}

inline std::vector<int> numberValues(int count) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) values.push_back(valueOf(i));
    return values;
}

// The signed 64-bit little-endian integer at byte `at` of `bytes`.
inline std::int64_t littleEndian64(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int b = 7; b >= 0; --b) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(b)));
    return static_cast<std::int64_t>(value);
}

// Access modes (O_RDONLY, O_WRONLY, O_RDWR) of the descriptors this process holds on `file`.
inline std::vector<int> openAccessModes(const std::string& file) {
    const fs::path target = fs::canonical(file);
    std::vector<int> modes;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path linked = fs::read_symlink(entry.path(), error);
        if (error || linked != target) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                modes.push_back(static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE);
                break;
            }
        }
    }
    return modes;
}

}  // namespace orvex::test
