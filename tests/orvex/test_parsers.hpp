#pragma once
// Parsers of the number files used by the toolkit's tests: a header line, then one integer per
// record, records separated by white space.

#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvex::test {

// Reads with formatted extraction; a number that cannot be read leaves the stream failed.
struct NumberParser {
    using record_type = int;

    // Counts the streams opened on data files (readBegin is called once on each).
    std::shared_ptr<int> opened = std::make_shared<int>(0);

    void readBegin(std::istream& in) const {
        ++*opened;
        std::string header;
        std::getline(in, header);
    }
    void read(std::istream& in, int& value) const { in >> value; }
    bool readSeparator(std::istream& in) const {
        in >> std::ws;
        return !in.eof();
    }
};

// Like NumberParser, but reports a number that cannot be read with an exception.
struct StrictNumberParser : NumberParser {
    void read(std::istream& in, int& value) const {
        in >> std::ws;
        const auto found = in.peek();
        if (!(in >> value)) {
            throw std::runtime_error("Expected a number but got " +
                                     (found == std::char_traits<char>::eof() ? std::string("end of file")
                                                                             : std::string(1, static_cast<char>(found))));
        }
    }
};

// Calls a probe before reading each record during a scan; used to look at the files while an
// index is being built.
struct ProbingParser : NumberParser {
    std::function<void()> probe;
    void read(std::istream& in, int& value) const {
        if (probe) probe();
        NumberParser::read(in, value);
    }
};

// A parser whose readBegin rejects the file.
struct RejectingParser : NumberParser {
    void readBegin(std::istream&) const { throw std::runtime_error("bad header"); }
};

// A parser that never consumes anything but claims that records follow.
struct StuckParser : NumberParser {
    void read(std::istream&, int& value) const { value = 0; }
    bool readSeparator(std::istream&) const { return true; }
};

}  // namespace orvex::test
