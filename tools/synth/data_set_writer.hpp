// Writes drawn cascades as the generator's two data files: a tweets file (one tweet per line) and
// a cascades file (one cascade per line, as the 1-based positions of its first and last tweet).
#pragma once

#include "tools/synth/cascade_model.hpp"
#include "tools/synth/output_file.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace virelle::synth {

struct FileLayout {
    bool messages = true;           // three columns (time, magnitude, message); false: two columns
    bool tricky_messages = false;   // messages full of commas, quotes, braces, backslashes, blanks
    bool blank_lines = false;       // empty and blank lines between records and at the end
    bool final_newline = true;      // false: the last record of each file has no line end
    double seconds_per_unit = 1.0;  // unit of the time column
    std::uint64_t message_seed = 0; // varies the message texts (not the drawn data)
};

// The most tweet records a data set may hold: the generator's cached tweet positions are 32-bit.
inline constexpr std::uint64_t max_tweet_records = 2147483647;

class DataSetWriter {
public:
    // Opens `directory`/tweets.csv and `directory`/cascades.csv (under temporary names until
    // commit()) and writes their header lines. Throws std::runtime_error naming a file it cannot write.
    DataSetWriter(const std::filesystem::path& directory, const FileLayout& layout);

    // Appends one cascade: its events as consecutive tweet records, in time order, and one line
    // naming them in the cascades file. Times are written as whole seconds in the layout's unit.
    // Throws std::runtime_error when the tweets file would exceed max_tweet_records.
    void write(const std::vector<Event>& cascade);

    // Ends both files and renames them into place. Throws std::runtime_error on any write error.
    void commit();

    std::uint64_t tweetsWritten() const noexcept { return tweets_written_; }

private:
    void beginRecord(OutputFile& file, std::uint64_t records_so_far);
    void endFile(OutputFile& file);
    void writeTime(double seconds);
    void writeMessage(std::uint64_t position);

    FileLayout layout_;
    OutputFile tweets_;
    OutputFile cascades_;
    std::uint64_t tweets_written_ = 0;
    std::uint64_t cascades_written_ = 0;
};

}  // namespace virelle::synth
