// A plain reading of synth's two files, independent of the generator's parsers, that checks
// their line format on the way (with gtest assertions).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace virelle::tools_test {

std::string read_file(const std::filesystem::path& path);

// One tweet record as written.
struct TweetRow {
    std::string time;       // time column text
    std::string magnitude;  // magnitude column text
    std::optional<std::string> message;
};

struct ParsedDataSet {
    std::string tweets_header;
    std::vector<TweetRow> tweets;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cascades;  // (first, last), 1-based
};

// Reads dir/tweets.csv and dir/cascades.csv, expecting the message column when `messages`, lines
// of blanks between records exactly when `blank_lines`, and a final line end exactly when `final_newline`.
ParsedDataSet parse_data_set(const std::filesystem::path& dir, bool messages, bool blank_lines, bool final_newline);

}  // namespace virelle::tools_test
