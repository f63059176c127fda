/*
 * Reads a generated data set back from its two CSV files into plain rows and records a gtest
 * failure where the format departs from what the caller expects. Each file's text goes through
 * read_file and record_lines, which cuts off the header and drops blank lines; parse_data_set then
 * splits the remaining lines into fields. The format checks are EXPECTs, so parsing carries on
 * after a failure and the returned rows are meaningful only if none was recorded. An unreadable
 * file throws instead.
 */
#include "tests/tools/hand_parsed_data_set.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace virelle::tools_test {

namespace fs = std::filesystem;

// Binary mode keeps the line ends as they are on disk, which the final newline check depends on.
// An empty file gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

bool is_blank_line(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Splits a file into its header line and its record lines, skipping lines of blanks between records
// only when `blank_lines_allowed`; checks how the file ends.
std::vector<std::string> record_lines(const std::string& text, bool blank_lines_allowed, bool final_newline,
                                      std::string& header) {
    // The comparison works both ways: an unexpected final newline fails just as an absent one
    // does. Empty text counts as having none.
    EXPECT_EQ(!text.empty() && text.back() == '\n', final_newline) << "final line end";
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    header = lines.empty() ? "" : lines.front();
    std::vector<std::string> records;
    bool saw_blank = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (is_blank_line(lines[i])) {
            EXPECT_FALSE(records.empty()) << "blank line before the first record";
            saw_blank = true;
            continue;
        }
        records.push_back(lines[i]);
    }
    // Blank lines are dropped whatever the flag says; the flag is compared with whether one was
    // seen. With the flag set, a file without blank lines therefore fails too.
    EXPECT_EQ(saw_blank, blank_lines_allowed) << "blank lines between records";
    return records;
}

}  // namespace

ParsedDataSet parse_data_set(const fs::path& dir, bool messages, bool blank_lines, bool final_newline) {
    ParsedDataSet data;
    for (const auto& line :
         record_lines(read_file(dir / "tweets.csv"), blank_lines, final_newline, data.tweets_header)) {
        TweetRow row;
        const auto first_comma = line.find(',');
        EXPECT_NE(first_comma, std::string::npos) << line;
        row.time = line.substr(0, first_comma);
        // Only the first two commas separate columns, so a message may contain commas: "5,12,a,b"
        // gives time 5, magnitude 12 and message "a,b". Without the message column a second comma
        // is an error.
        const auto second_comma = line.find(',', first_comma + 1);
        if (messages) {
            EXPECT_NE(second_comma, std::string::npos) << line;
            row.magnitude = line.substr(first_comma + 1, second_comma - first_comma - 1);
            row.message = line.substr(second_comma + 1);
        } else {
            EXPECT_EQ(second_comma, std::string::npos) << line;
            row.magnitude = line.substr(first_comma + 1);
        }
        EXPECT_EQ(row.magnitude.find_first_not_of("0123456789"), std::string::npos) << line;
        EXPECT_FALSE(row.magnitude.empty() || row.magnitude == "0") << line;
        data.tweets.push_back(std::move(row));
    }
    std::string cascades_header;
    for (const auto& line : record_lines(read_file(dir / "cascades.csv"), blank_lines, final_newline, cascades_header)) {
        std::uint64_t first = 0, last = 0;
        char comma = 0;
        std::istringstream fields(line);
        fields >> first >> comma >> last;
        // The stream is tested before peek(), because peek() at the end of the input sets the fail
        // bit. Requiring EOF rejects text after the second number, as in "1,5x".
        EXPECT_TRUE(fields && comma == ',' && fields.peek() == EOF) << line;
        data.cascades.emplace_back(first, last);
    }
    EXPECT_EQ(cascades_header, "first,last");
    return data;
}

}  // namespace virelle::tools_test
