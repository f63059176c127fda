// Prints how fast the dataset toolkit indexes and reads a large tweets-like file, next to the
// floor of the index format (index_floor.hpp: line ends found, 16 bytes written and synced per
// record) and the speed of plain line reading over the same file.
//
// Usage: orvex_index_bench [records (default 10000000)] [folder (default: the temp folder)]
// The data file is written once and kept; its index is rebuilt on every run.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "index_floor.hpp"
#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"

namespace {

namespace fs = std::filesystem;

// A record is one whole line, read with std::getline: the same work as the line-reading baseline.
struct LineParser {
    using record_type = std::string;
    void readBegin(std::istream& in) const {
        std::string header;
        std::getline(in, header);
    }
    void read(std::istream& in, std::string& line) const { std::getline(in, line); }
    // Skips white space on the buffer itself: std::ws would fetch the locale's ctype facet on
    // every call, which costs more than reading the line.
    bool readSeparator(std::istream& in) const {
        std::streambuf& buffer = *in.rdbuf();
        auto c = buffer.sgetc();
        while (c == ' ' || c == '\n' || c == '\t' || c == '\r') c = buffer.snextc();
        return c != std::char_traits<char>::eof();
    }
};

// Skips each record with a byte search for its line end: what is left is the toolkit's own cost.
struct SkipParser {
    struct record_type {};
    void readBegin(std::istream& in) const { LineParser().readBegin(in); }
    void read(std::istream& in, record_type&) const { in.ignore(std::numeric_limits<std::streamsize>::max(), '\n'); }
    bool readSeparator(std::istream& in) const { return LineParser().readSeparator(in); }
};

// Time and magnitude by formatted extraction, as a plain tweet reader would do.
struct Tweet {
    double time = 0;
    double magnitude = 0;
};
struct FormattedTweetParser {
    using record_type = Tweet;
    void readBegin(std::istream& in) const {
        std::string header;
        std::getline(in, header);
    }
    void read(std::istream& in, Tweet& tweet) const {
        char comma = 0;
        in >> tweet.time >> comma >> tweet.magnitude;
    }
    bool readSeparator(std::istream& in) const {
        in >> std::ws;
        return !in.eof();
    }
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void writeTweets(const std::string& path, std::int64_t records) {
    std::ofstream out(path, std::ios::binary);
    out << "time,magnitude\n";
    std::uint64_t state = 88172645463325252ULL;
    double time = 0;
    for (std::int64_t i = 0; i < records; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        if (state % 50 == 0) time = 0;  // a new cascade
        time += static_cast<double>(state % 100000) / 1000.0;
        out << time << ',' << (state >> 40) % 100000 << '\n';
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// What `wc -l` does: large reads and a byte search for line ends.
std::int64_t countLines(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    std::string buffer(1 << 20, '\0');
    std::int64_t lines = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        for (const char* at = buffer.data(); (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(buffer.data() + n - at)))) != nullptr; ++at) ++lines;
    }
    ::close(fd);
    return lines;
}

std::int64_t getlineLines(const std::string& path, std::size_t& bytes) {
    std::ifstream in(path);
    std::string line;
    std::int64_t lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        bytes += line.size();
    }
    return lines;
}

long peakResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

template <class Parser>
double timeBuild(const std::string& data, const std::string& index, std::int32_t& size) {
    fs::remove(index);
    const auto start = std::chrono::steady_clock::now();
    auto dataset = orvex::make_indexed_dataset(Parser{}, data, index);
    const double elapsed = seconds(start);
    size = dataset.size();
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::int64_t records = argc > 1 ? std::stoll(argv[1]) : 10'000'000;
        const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "orvex-bench";
        fs::create_directories(folder);
        const std::string data = (folder / ("tweets-" + std::to_string(records) + ".csv")).string();
        const std::string index = (folder / "tweets.idx").string();
        if (!fs::exists(data)) writeTweets(data, records);
        std::cout << "data file " << data << ": " << records << " records, " << fs::file_size(data) / (1 << 20) << " MiB\n";

        countLines(data);  // warm the page cache
        auto start = std::chrono::steady_clock::now();
        const auto lines = countLines(data);
        const double lineCount = seconds(start);

        const std::string floorIndex = (folder / "tweets-floor.idx").string();
        start = std::chrono::steady_clock::now();
        const auto floorRecords = bench_floor::buildFloorIndex(data, floorIndex);
        const double floor = seconds(start);
        fs::remove(floorIndex);

        start = std::chrono::steady_clock::now();
        std::size_t bytes = 0;
        const auto gotLines = getlineLines(data, bytes);
        const double getline = seconds(start);

        std::int32_t skipSize = 0;
        const double buildSkip = timeBuild<SkipParser>(data, index, skipSize);
        std::int32_t size = 0;
        const double buildLines = timeBuild<LineParser>(data, index, size);
        std::int32_t tweetSize = 0;
        const double buildTweets = timeBuild<FormattedTweetParser>(data, index, tweetSize);

        // Sequential walk through a cache with the generator's default sizes.
        fs::remove(index);
        auto dataset = orvex::make_indexed_dataset(LineParser{}, data, index);
        auto cache = orvex::cache(dataset.begin(), dataset.end(), 1000, 10);
        start = std::chrono::steady_clock::now();
        std::size_t cachedBytes = 0;
        for (auto it = cache.begin(); it != cache.end(); ++it) cachedBytes += it->size();
        const double cacheWalk = seconds(start);

        std::printf("line count (memchr, like wc -l): %8.3f s  (%lld lines)\n", lineCount, static_cast<long long>(lines));
        std::printf("index floor (16 B/record, synced): %6.3f s  (%lld records)\n", floor,
                    static_cast<long long>(floorRecords));
        std::printf("std::getline over the file:      %8.3f s  (%lld lines, %zu bytes)\n", getline,
                    static_cast<long long>(gotLines), bytes);
        std::printf("index build, line-end search:    %8.3f s  = %.2f x floor  (%d records)\n", buildSkip,
                    buildSkip / floor, skipSize);
        std::printf("index build, line parser:        %8.3f s  = %.2f x floor  (%d records)\n", buildLines,
                    buildLines / floor, size);
        std::printf("index build, formatted numbers:  %8.3f s  = %.2f x floor  (%d records)\n", buildTweets,
                    buildTweets / floor, tweetSize);
        std::printf("cache walk (1000 x 10), lines:   %8.3f s  = %.2f x getline speed  (%zu bytes, %llu lookups)\n",
                    cacheWalk, getline / cacheWalk, cachedBytes, static_cast<unsigned long long>(dataset.indexLookups()));
        std::printf("peak resident memory:            %8ld KiB\n", peakResidentKiB());
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "orvex_index_bench: " << error.what() << '\n';
        return 1;
    }
}
