#pragma once
// Parsers of the number files used by the toolkit's tests: a header line, then one integer per
// record, records separated by white space.

#include <atomic>
#include <cctype>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvex::test {

// Reads with formatted extraction; a number that cannot be read leaves the stream failed.
struct NumberParser {
    using record_type = int;

    // Counts the streams opened on data files (readBegin is called once on each); atomic, so that
    // the parser can serve several threads.
    std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);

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

// Like StrictNumberParser, and also passes over a record without converting it (skip), consuming and refusing
// what read consumes and refuses on the files of these tests. Counts the calls of read and of skip, in all its
// copies together.
struct SkippingParser : StrictNumberParser {
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> skips = std::make_shared<std::atomic<int>>(0);

    void read(std::istream& in, int& value) const {
        ++*reads;
        StrictNumberParser::read(in, value);
    }
    void skip(std::istream& in) const {
        ++*skips;
        in >> std::ws;
        if (in.peek() == '+' || in.peek() == '-') in.get();
        const auto found = in.peek();
        if (!std::isdigit(found)) {
            throw std::runtime_error("Expected a number but got " +
                                     (found == std::char_traits<char>::eof() ? std::string("end of file")
                                                                             : std::string(1, static_cast<char>(found))));
        }
        while (std::isdigit(in.peek())) in.get();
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

// Like NumberParser, and calls a hook shared by all its copies with each value read, in the scan
// and in iterators alike; tests make the hook throw.
struct HookedParser : NumberParser {
    std::shared_ptr<std::function<void(int)>> afterRead = std::make_shared<std::function<void(int)>>();
    void read(std::istream& in, int& value) const {
        NumberParser::read(in, value);
        if (in && *afterRead) (*afterRead)(value);
    }
};

// Learns a factor from its header line ("value x10") and multiplies every number by it: a parser
// with state that readBegin sets.
struct ScalingParser : NumberParser {
    mutable int factor = 1;
    void readBegin(std::istream& in) const {
        std::string header;
        std::getline(in, header);
        const auto at = header.find(" x");
        factor = at == std::string::npos ? 1 : std::stoi(header.substr(at + 2));
    }
    void read(std::istream& in, int& value) const {
        NumberParser::read(in, value);
        value *= factor;
    }
};

// A record is one whole line.
struct LineParser {
    using record_type = std::string;
    void readBegin(std::istream& in) const {
        std::string header;
        std::getline(in, header);
    }
    void read(std::istream& in, std::string& line) const { std::getline(in, line); }
    bool readSeparator(std::istream& in) const { return in.peek() != std::char_traits<char>::eof(); }
};

// An exception of a parser's own, derived from std::exception, and one that is not.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct NotAStdException {
    int value;
};

}  // namespace orvex::test
