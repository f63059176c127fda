#include "tools/synth/data_set_reader.hpp"

#include "generator/cascade.hpp"
#include "generator/params.hpp"
#include "generator/tweet_parser.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace virelle::synth {

namespace {

// One cascade line: its 1-based, inclusive tweet positions, where it stands in its file.
struct CascadeRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t record = 0;       // from 0
    std::streamoff offset = 0;      // of the record's first character
};

// A cascade whose tweets are being read.
struct OpenCascade {
    std::uint64_t last = 0;
    std::uint64_t previous_time = 0;  // seconds, the time of the tweet read last
    std::vector<Event> events;
};

std::ifstream open_data_file(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    // A folder opens as a stream but cannot be read.
    if (file.is_open() && std::filesystem::is_directory(path)) errno = EISDIR;
    if (!file.is_open() || errno == EISDIR) {
        const int reason = errno != 0 ? errno : EIO;
        throw std::runtime_error("Data file \"" + path.string() + "\" failed to open: " +
                                 std::generic_category().message(reason));
    }
    return file;
}

// Runs one step of a parser: its error comes out naming the file and the record, as the generator's index build
// names them.
template <class Step>
decltype(auto) at_record(const std::filesystem::path& path, std::uint64_t record, Step&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) + " (data file \"" + path.string() + "\", record " +
                                 std::to_string(record) + ")");
    }
}

// The 1-based line on which the character at `offset` stands.
std::uint64_t line_at(const std::filesystem::path& path, std::streamoff offset) {
    std::ifstream file(path, std::ios::binary);
    std::uint64_t line = 1;
    for (std::streamoff at = 0; at < offset; ++at) {
        const int c = file.get();
        if (c == std::ifstream::traits_type::eof()) break;
        line += c == '\n';
    }
    return line;
}

std::vector<CascadeRange> read_cascade_ranges(const std::filesystem::path& path) {
    std::ifstream in = open_data_file(path);
    skip_cascade_header(in);
    std::vector<CascadeRange> ranges;
    for (std::uint64_t record = 0; skip_to_next_cascade(in); ++record) {
        CascadeRange range;
        range.record = record;
        range.offset = in.tellg();
        const auto positions = at_record(path, record, [&] { return read_cascade_positions(in); });
        range.first = positions.first;
        range.last = positions.second;
        ranges.push_back(range);
    }
    return ranges;
}

}  // namespace

DataSetFiles data_set_files(const std::filesystem::path& folder) {
    return {folder / "tweets.csv", folder / "cascades.csv"};
}

std::uint64_t read_data_set(const DataSetFiles& files, double seconds_per_time_unit,
                            const std::function<void(const std::vector<Event>&)>& take) {
    std::vector<CascadeRange> ranges = read_cascade_ranges(files.cascades);
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CascadeRange& a, const CascadeRange& b) { return a.first < b.first; });

    Params params;
    params.seconds_per_time_unit = seconds_per_time_unit;
    const TweetParser parser(params);
    std::ifstream in = open_data_file(files.tweets);
    try {
        parser.readBegin(in);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(error.what()) + " (data file \"" + files.tweets.string() + "\", line 1)");
    }

    std::vector<OpenCascade> open;
    auto next = ranges.begin();
    std::uint64_t position = 0;  // 1-based position of the tweet just read
    Tweet tweet;
    for (bool more = parser.readSeparator(in); more; more = parser.readSeparator(in)) {
        at_record(files.tweets, position, [&] { parser.read(in, tweet); });
        if (in.fail()) {
            throw std::runtime_error("Record could not be read (data file \"" + files.tweets.string() + "\", record " +
                                     std::to_string(position) + ")");
        }
        ++position;
        for (; next != ranges.end() && next->first == position; ++next)
            open.push_back({next->last, tweet.t, {}});
        for (auto& cascade : open) {
            // The gap since the tweet before, as the collector measures it: a tweet earlier than that one adds none,
            // and the next gap is measured from it.
            const double previous = cascade.events.empty() ? 0.0 : cascade.events.back().time;
            const double gap = tweet.t > cascade.previous_time ? static_cast<double>(tweet.t - cascade.previous_time) : 0.0;
            cascade.events.push_back({previous + gap, tweet.m});
            cascade.previous_time = tweet.t;
        }
        for (auto it = open.begin(); it != open.end();) {
            if (it->last != position) {
                ++it;
                continue;
            }
            take(it->events);
            it = open.erase(it);
        }
    }

    // Cascades that name tweets past the end of the file: the first of them in the cascades file is named.
    const CascadeRange* beyond = nullptr;
    for (const CascadeRange& range : ranges) {
        if (range.last > position && (beyond == nullptr || range.record < beyond->record)) beyond = &range;
    }
    if (beyond != nullptr) {
        throw std::runtime_error("Cascade " + std::to_string(beyond->first) + "," + std::to_string(beyond->last) +
                                 " on line " + std::to_string(line_at(files.cascades, beyond->offset)) +
                                 " of cascades file \"" + files.cascades.string() + "\" ends at tweet position " +
                                 std::to_string(beyond->last) + ", but tweets file \"" + files.tweets.string() +
                                 "\" holds " + std::to_string(position) + " tweets");
    }
    return position;
}

}  // namespace virelle::synth
