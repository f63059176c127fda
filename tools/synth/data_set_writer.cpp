#include "tools/synth/data_set_writer.hpp"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace virelle::synth {

namespace {

constexpr std::array<std::string_view, 32> words{
    "the",   "new",    "live",   "today", "breaking", "video", "photo", "thread", "big",     "news",  "vote",
    "match", "launch", "update", "wow",   "finally",  "watch", "read",  "love",   "game",    "city",  "music",
    "world", "data",   "team",   "night", "story",    "share", "join",  "now",    "tomorrow", "here"};

// Texts that a careless reader of the message column gets wrong. None holds a line end.
constexpr std::array<std::string_view, 16> tricky_texts{
    "hello, world, with commas",
    "she said \"hi\" and left",
    "{\"t\": 12, \"m\": 340, \"msg\": \"nested\"}",
    "back\\slash and \\\"escaped\\\" quote",
    "",
    "  leading and trailing blanks  ",
    ",,,",
    "unbalanced \" quote",
    "}{ unbalanced { braces",
    "tab\there",
    "json end }\"} and more",
    "semicolon; then ,comma",
    "C:\\path\\to\\file.txt",
    "utf-8: caf\xc3\xa9 \xe2\x9c\x93",
    "\\",
    "\"",
};

// Blank material put before record i (i >= 1) with --blank-lines; every kind of gap appears.
constexpr std::array<std::string_view, 4> gaps{"\n", "", "  \t\n", "\n\n"};

}  // namespace

DataSetWriter::DataSetWriter(const std::filesystem::path& directory, const FileLayout& layout)
    : layout_{layout}, tweets_{directory / "tweets.csv"}, cascades_{directory / "cascades.csv"} {
    // The comma count of the tweets header tells the reader how many columns follow.
    tweets_.write(layout_.messages ? "time,magnitude,message" : "time,magnitude");
    cascades_.write("first,last");
}

void DataSetWriter::beginRecord(OutputFile& file, std::uint64_t records_so_far) {
    // Line ends are written before each record rather than after it, so that the last one can
    // be left out.
    file.write('\n');
    if (layout_.blank_lines && records_so_far > 0) file.write(gaps[records_so_far % gaps.size()]);
}

void DataSetWriter::endFile(OutputFile& file) {
    if (!layout_.final_newline) return;
    file.write('\n');
    if (layout_.blank_lines) file.write("\n  \n\n");
}

void DataSetWriter::writeTime(double seconds) {
    const double whole = std::floor(seconds);
    if (layout_.seconds_per_unit == 1.0) tweets_.writeUnsigned(static_cast<std::uint64_t>(whole));
    // Shortest text that reads back as the quotient: times the unit, it rounds to the same second.
    else tweets_.writeShortest(whole / layout_.seconds_per_unit);
}

void DataSetWriter::writeMessage(std::uint64_t position) {
    std::uint64_t bits = mix64(layout_.message_seed ^ mix64(position));
    if (layout_.tricky_messages) {
        tweets_.write(tricky_texts[bits % tricky_texts.size()]);
        return;
    }
    const std::size_t count = 2 + (bits & 3);
    bits >>= 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) tweets_.write(' ');
        tweets_.write(words[bits % words.size()]);
        bits >>= 5;
    }
}

void DataSetWriter::write(const std::vector<Event>& cascade) {
    if (cascade.empty()) throw std::logic_error("DataSetWriter::write: a cascade has at least its root");
    if (cascade.size() > max_tweet_records - tweets_written_)
        throw std::runtime_error("the tweets file would exceed " + std::to_string(max_tweet_records) +
                                 " records, the most the generator can address: ask for fewer --cascades");
    const std::uint64_t first = tweets_written_ + 1;
    for (const Event& event : cascade) {
        beginRecord(tweets_, tweets_written_);
        writeTime(event.time);
        tweets_.write(',');
        tweets_.writeWhole(std::floor(event.magnitude));
        if (layout_.messages) {
            tweets_.write(',');
            writeMessage(tweets_written_);
        }
        ++tweets_written_;
    }
    beginRecord(cascades_, cascades_written_);
    cascades_.writeUnsigned(first);
    cascades_.write(',');
    cascades_.writeUnsigned(tweets_written_);
    ++cascades_written_;
}

void DataSetWriter::commit() {
    endFile(tweets_);
    endFile(cascades_);
    tweets_.commit();
    cascades_.commit();
}

}  // namespace virelle::synth
