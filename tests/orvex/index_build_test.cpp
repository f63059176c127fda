// Building, reusing and protecting the index file.

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvex/indexed_dataset.hpp"
#include "test_files.hpp"
#include "test_parsers.hpp"

namespace orvex::test {
namespace {

namespace fs = std::filesystem;

// The folder is declared first because both paths are derived from it.
class IndexBuildTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string dataPath = folder.file("numbers.csv");
    std::string indexPath = folder.file("numbers.idx");
};

// Byte offsets at which each record of `text` begins, by the rules of NumberParser: after the
// header line, and after the white space that follows each record.
std::vector<std::int64_t> recordStarts(const std::string& text) {
    // Narrower than what the stream skips, but enough for the texts passed in, which separate
    // records by these three characters only.
    const char* const blanks = " \t\n";
    std::vector<std::int64_t> starts;
    // Blanks between the header and the first number belong to record 0. In "value\n\n  5\n\n6
    // \n\t7\n\n\n" the records start at 6, 12 and 16, although the digit 5 stands at 9.
    std::size_t at = text.find('\n') + 1;  // record 0 starts right after the header line
    while (at < text.size()) {
        starts.push_back(static_cast<std::int64_t>(at));
        const std::size_t token = text.find_first_not_of(blanks, at);
        const std::size_t tokenEnd = token == std::string::npos ? token : text.find_first_of(blanks, token);
        // The last record runs to the end of the text without a blank after it, so no further
        // record can follow.
        if (tokenEnd == std::string::npos) break;
        // With nothing but blanks left this is npos, which is not below the size and ends the
        // loop.
        at = text.find_first_not_of(blanks, tokenEnd);
    }
    return starts;
}

TEST_F(IndexBuildTest, IndexHoldsEachRecordStartAsOffsetThenZeroState) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> values;
    };
    const std::vector<Case> cases = {
        {"final line end", "value\n5\n6\n7\n", {5, 6, 7}},
        {"no final line end", "value\n5\n6\n7", {5, 6, 7}},
        {"blank lines and blanks", "value\n\n  5\n\n6 \n\t7\n\n\n", {5, 6, 7}},
        {"one record", "value\n42", {42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dataPath, c.text);
        // An index left by the former case would be used as found, and this case's text would
        // never be scanned.
        fs::remove(indexPath);
        NumberParser parser;
        auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        ASSERT_EQ(dataset.size(), static_cast<int>(c.values.size()));

        const std::string index = readFile(indexPath);
        // Each entry takes 16 bytes: the offset in the first eight, the state in the other eight.
        // Three records make 48 bytes.
        ASSERT_EQ(index.size(), 16 * c.values.size());
        const auto starts = recordStarts(c.text);
        ASSERT_EQ(starts.size(), c.values.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            EXPECT_EQ(littleEndian64(index, 16 * i), starts[i]) << "record " << i;
            EXPECT_EQ(index.substr(16 * i + 8, 8), std::string(8, '\0')) << "record " << i;
        }
        std::vector<int> read;
        // Reads from the last record to the first, so that each read goes against the order of the
        // file. Inserting at the front restores the order for the comparison.
        for (auto it = dataset.end(); it != dataset.begin();) read.insert(read.begin(), *--it);
        EXPECT_EQ(read, c.values);
    }
}

TEST_F(IndexBuildTest, FileWithOnlyItsPreambleHasNoRecord) {
    // The second text has a header without a line end, and the last has no header at all. Both
    // must count as an empty dataset, not as an error.
    for (const std::string text : {"value\n", "value", "value\n\n  \n", ""}) {
        writeFile(dataPath, text);
        fs::remove(indexPath);
        NumberParser parser;
        auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        EXPECT_EQ(dataset.size(), 0) << '"' << text << '"';
        EXPECT_TRUE(dataset.begin() == dataset.end());
        EXPECT_EQ(readFile(indexPath), "");
    }
}

TEST_F(IndexBuildTest, ExistingIndexIsUsedAsFoundWithoutScanning) {
    writeFile(dataPath, numberFile(5));
    NumberParser parser;
    { auto built = make_indexed_dataset(parser, dataPath, indexPath); }
    // The counter is kept as a baseline: the second construction below must leave it unchanged.
    const int openedByBuild = parser.opened->load();
    EXPECT_EQ(openedByBuild, 1);

    // More records in the data file: the stale index still decides the size.
    writeFile(dataPath, numberFile(8));
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    // The size comes from the five entries of the index, although the data file now has eight
    // records.
    EXPECT_EQ(dataset.size(), 5);
    EXPECT_EQ(parser.opened->load(), openedByBuild) << "no scan when the index exists";
    EXPECT_EQ(*(dataset.begin() + 4), valueOf(4));

    // Removing the index rebuilds it.
    fs::remove(indexPath);
    auto rebuilt = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(rebuilt.size(), 8);
}

TEST_F(IndexBuildTest, ScanWritesATemporaryFileBesideTheIndexAndRenamesIt) {
    writeFile(dataPath, numberFile(4));
    ProbingParser parser;
    // Collects one listing of the folder for each call of the probe, made while the build is still
    // running.
    std::vector<std::vector<std::string>> seen;
    parser.probe = [&] { seen.push_back(folder.entries()); };
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);

    // One call for each of the four records, so the listings cover the scan from its first record
    // to its last.
    ASSERT_EQ(seen.size(), 4U);
    for (const auto& entries : seen) {
        ASSERT_EQ(entries.size(), 2U) << "data file and one temporary file";
        EXPECT_EQ(entries[0], "numbers.csv");
        // rfind with position 0 can only match at the start, which makes this a prefix test. What
        // follows the prefix is left open.
        EXPECT_EQ(entries[1].rfind("numbers.idx.tmp.", 0), 0U) << entries[1];
    }
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"numbers.csv", "numbers.idx"}));
    // Four records of 16 bytes each.
    EXPECT_EQ(fs::file_size(indexPath), 64U);
}

struct BadRecordCase {
    const char* name;
    std::string text;
    std::string message;  // "%s" stands for the data path
};

// Builds an index over the case's text and expects a runtime_error with exactly the given message.
// The folder must hold no index beforehand, since an existing one would be used without a scan and
// nothing would fail. An exception of another type leaves the function and fails the calling test.
template <class Parser>
void expectBuildFailure(const ScratchFolder& folder, const BadRecordCase& c) {
    const std::string dataPath = folder.file("numbers.csv");
    const std::string indexPath = folder.file("numbers.idx");
    writeFile(dataPath, c.text);
    std::string expected = c.message;
    // A message without the placeholder is compared as it stands, as for the rejected header.
    if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, dataPath);
    try {
        Parser parser;
        auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), expected) << c.name;
    }
    // Checked after the handler, when the dataset's constructor has been unwound and any cleanup
    // is done.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"numbers.csv"}) << c.name << ": no index, no temporary file";
}

TEST_F(IndexBuildTest, RecordThatCannotBeParsedEndsTheBuildNamingFileAndRecord) {
    // These failures show only in the state of the stream, so the message is the general one.
    // Records are counted from 0 and separated by any white space: in "1 2 3\n4 ?" the question
    // mark is record 4 although it stands on the second line after the header.
    const std::vector<BadRecordCase> lenient = {
        {"letters", "value\n1\n2\n3\nx4\n5\n", "Record could not be read (data file \"%s\", record 3)"},
        {"first record", "value\nabc\n", "Record could not be read (data file \"%s\", record 0)"},
        {"junk after a record", "value\n1 2 3\n4 ?\n", "Record could not be read (data file \"%s\", record 4)"},
    };
    for (const auto& c : lenient) expectBuildFailure<NumberParser>(folder, c);

    // The same text as the first lenient case, but here the parser's own message replaces the
    // general one, with the same file and record after it.
    const std::vector<BadRecordCase> strict = {
        {"parser message", "value\n1\n2\n3\nx4\n5\n", "Expected a number but got x (data file \"%s\", record 3)"},
    };
    for (const auto& c : strict) expectBuildFailure<StrictNumberParser>(folder, c);

    const std::vector<BadRecordCase> stuck = {
        {"scan that would not move on", "value\n1\n2\n", "Record could not be read (data file \"%s\", record 1)"},
    };
    for (const auto& c : stuck) expectBuildFailure<StuckParser>(folder, c);

    // The preamble belongs to the parser: its exception passes through unchanged.
    const std::vector<BadRecordCase> rejected = {{"bad header", "value\n1\n", "bad header"}};
    for (const auto& c : rejected) expectBuildFailure<RejectingParser>(folder, c);
}

// The build chooses between skipping and reading by this concept. The second assertion keeps
// NumberParser on the reading side, which the other tests rely on.
static_assert(SkippingRecordParser<SkippingParser>);
static_assert(!SkippingRecordParser<NumberParser>);

// A parser that can skip records is not asked to read any while the index is built; iterators read.
TEST_F(IndexBuildTest, BuildSkipsRecordsWhenTheParserCanAndIteratorsRead) {
    // Four records with signs, mixed separators and no final line end, so that skipping has to
    // stop at the same bytes as reading.
    const std::string text = "value\n 5\n\n-6\t+7\n8";
    writeFile(dataPath, text);
    SkippingParser parser;
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(parser.skips->load(), 4);
    // Must be checked before the iterators below run, since they add to the same counter.
    EXPECT_EQ(parser.reads->load(), 0);
    const std::string skipped = readFile(indexPath);

    std::vector<int> values(dataset.begin(), dataset.end());
    EXPECT_EQ(values, (std::vector<int>{5, -6, 7, 8}));
    // Still four: iterating must not skip. The reads have only a lower bound, as an iterator may
    // be dereferenced more than once for a record.
    EXPECT_EQ(parser.skips->load(), 4);
    EXPECT_GE(parser.reads->load(), 4);

    // The same index as one built by reading every record.
    fs::remove(indexPath);
    { auto read = make_indexed_dataset(StrictNumberParser{}, dataPath, indexPath); }
    // Compares whole files byte for byte, so offsets and states must both agree.
    EXPECT_EQ(readFile(indexPath), skipped);
}

// What skip throws, or a stream it leaves failed, ends the build as read's would.
TEST_F(IndexBuildTest, SkippedRecordThatIsRefusedEndsTheBuildAsARead) {
    expectBuildFailure<SkippingParser>(
        folder, {"skip's message", "value\n1\n2\nx3\n", "Expected a number but got x (data file \"%s\", record 2)"});

    // Throws nothing: on "?" the extraction merely sets failbit, so the build has to look at the
    // stream after each skip. In "1\n?" that is record 1.
    struct FailingSkipParser : NumberParser {
        void skip(std::istream& in) const {
            int value = 0;
            in >> value;
        }
    };
    // Without this, a skip that did not fit the concept would be passed over and the inherited
    // read would yield the same message.
    static_assert(SkippingRecordParser<FailingSkipParser>);
    expectBuildFailure<FailingSkipParser>(
        folder, {"stream left failed", "value\n1\n?\n", "Record could not be read (data file \"%s\", record 1)"});

    struct ThrowingSkipParser : NumberParser {
        void skip(std::istream&) const { throw ParseError("bad value"); }
    };
    // The data is valid, so the failure can only come from skip, which throws at the first call
    // and therefore names record 0.
    writeFile(dataPath, numberFile(2));
    try {
        auto dataset = make_indexed_dataset(ThrowingSkipParser{}, dataPath, indexPath);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "bad value (data file \"" + dataPath + "\", record 0)");
        // rethrow_if_nested does nothing when no exception is nested, so this also fails if the
        // original was dropped.
        EXPECT_THROW(std::rethrow_if_nested(error), ParseError);
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"numbers.csv"});
}

TEST_F(IndexBuildTest, ParserExceptionsKeepTheirTypeThroughTheBuild) {
    writeFile(dataPath, numberFile(5));
    const std::string context = " (data file \"" + dataPath + "\", record 2)";
    // Each call makes a new parser, so no hook survives into the next build.
    const auto build = [&](std::function<void(int)> hook) {
        HookedParser parser;
        *parser.afterRead = std::move(hook);
        auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    };
    // Wraps a throwing callable into a hook that fires by value, not by position: it stays silent
    // for records 0 and 1 and throws once the value of record 2 has been read.
    const auto atRecord2 = [](auto thrower) {
        return [thrower](int value) {
            if (value == valueOf(2)) thrower();
        };
    };

    // Derived from std::exception: a runtime_error with the file and record, the original nested.
    try {
        build(atRecord2([] { throw ParseError("bad value"); }));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "bad value" + context);
        try {
            std::rethrow_if_nested(error);
            // Reached only when nothing is nested, because rethrow_if_nested would otherwise have
            // left the block.
            ADD_FAILURE() << "nothing nested";
        } catch (const ParseError& nested) {
            EXPECT_EQ(std::string(nested.what()), "bad value");
        }
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"numbers.csv"});

    // Neither an exhausted memory nor what is no std::exception is reported as a parse error.
    EXPECT_THROW(build(atRecord2([] { throw std::bad_alloc(); })), std::bad_alloc);
    // The temporary file must also go when the exception is passed on unwrapped.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"numbers.csv"});
    try {
        build(atRecord2([] { throw NotAStdException{2}; }));
        ADD_FAILURE() << "no exception";
    } catch (const NotAStdException& error) {
        // The thrown object arrives with its value, so it was not replaced on the way.
        EXPECT_EQ(error.value, 2);
    }
    // NotAStdException would slip past a handler for std::exception, so the cleanup must not
    // depend on one.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"numbers.csv"});
}

TEST_F(IndexBuildTest, ParserExceptionsPassThroughDereferenceUnchanged) {
    writeFile(dataPath, numberFile(5));
    HookedParser parser;
    // Built while no hook is set. The hook is assigned afterwards through the pointer that the
    // parser holds, so it takes effect on reads through the iterators only.
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    *parser.afterRead = [](int value) {
        if (value == valueOf(3)) throw ParseError("bad value");
    };
    auto it = dataset.begin() + 3;
    try {
        *it;
        // FAIL leaves the test at once, where ADD_FAILURE would go on to the increment below.
        FAIL() << "no exception";
    } catch (const ParseError& error) {
        EXPECT_EQ(std::string(error.what()), "bad value");
    }
    // The failed read neither moved the iterator nor left it unusable: one increment from record 3
    // gives record 4.
    EXPECT_EQ(*++it, valueOf(4));
}

TEST_F(IndexBuildTest, OnlyWhiteSpaceAfterThePreambleMeansNoRecordAndHighBytesAreNoWhiteSpace) {
    // Holds all six characters that count as white space in the "C" locale: space, tab, line feed,
    // vertical tab, form feed and carriage return.
    writeFile(dataPath, "value\n \t\n\v\f\r\n");
    NumberParser parser;
    EXPECT_EQ(make_indexed_dataset(parser, dataPath, indexPath).size(), 0);

    // Otherwise the empty index written above would be reused and the bytes below never scanned.
    fs::remove(indexPath);
    writeFile(dataPath, "value\n\xa0\x85\n");  // no-break space and next line in Latin-1: not white space here
    try {
        auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        // The two bytes are taken as the beginning of a record, which then cannot be read as a
        // number. Taken as white space they would have given an empty dataset and no error.
        EXPECT_EQ(std::string(error.what()), "Record could not be read (data file \"" + dataPath + "\", record 0)");
    }
}

TEST_F(IndexBuildTest, FailedRebuildLeavesTheFormerIndexInPlace) {
    writeFile(dataPath, numberFile(6));
    NumberParser parser;
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    // The bytes are kept, not just the size, so that a partly rewritten index would show.
    const std::string before = readFile(indexPath);

    writeFile(dataPath, "value\n1\n2\nbad\n");
    // Two good records come before the bad one, so the scan has already passed valid entries when
    // it fails.
    EXPECT_THROW(dataset.update(), std::runtime_error);
    EXPECT_EQ(readFile(indexPath), before);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"numbers.csv", "numbers.idx"}));

    writeFile(dataPath, numberFile(3));
    dataset.update();
    EXPECT_EQ(dataset.size(), 3);
    // Three records of 16 bytes. The same dataset object recovers from the failed update once the
    // data can be read again.
    EXPECT_EQ(fs::file_size(indexPath), 48U);
    EXPECT_EQ(*(dataset.begin() + 2), valueOf(2));
}

TEST_F(IndexBuildTest, IndexThatCannotBeCreatedIsReported) {
    writeFile(dataPath, numberFile(3));
    // The parent folder does not exist, so the file cannot be created. The message must name the
    // path asked for, not that of a temporary file.
    const std::string unreachable = folder.file("no-such-folder/numbers.idx");
    try {
        NumberParser parser;
        auto dataset = make_indexed_dataset(parser, dataPath, unreachable);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Index file \"" + unreachable + "\" failed to open: No such file or directory");
    }
}

TEST_F(IndexBuildTest, FilesAreOpenedForReadingOnly) {
    writeFile(dataPath, numberFile(10));
    NumberParser parser;
    { auto built = make_indexed_dataset(parser, dataPath, indexPath); }
    // Takes the write permission from both files. The test still holds for the superuser, because
    // it looks at the modes of the open handles and not at refused access.
    fs::permissions(dataPath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(indexPath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    // Must stay alive until the checks below, which count its handles. The dataset that built the
    // index is already destroyed and adds none.
    auto it = dataset.begin() + 4;
    EXPECT_EQ(*it, valueOf(4));
    // The dataset's own handles and the iterator's: two on each file, all read only.
    EXPECT_EQ(openAccessModes(dataPath), (std::vector<int>{O_RDONLY, O_RDONLY}));
    EXPECT_EQ(openAccessModes(indexPath), (std::vector<int>{O_RDONLY, O_RDONLY}));
}

TEST_F(IndexBuildTest, ReadOnlyDataSetCanBeReplayed) {
    writeFile(dataPath, numberFile(10));
    NumberParser parser;
    { auto built = make_indexed_dataset(parser, dataPath, indexPath); }
    // Without write permission on the folder no file can be created or renamed in it, so any
    // attempt to build an index would fail. The execute bit is still needed to reach the files by
    // their paths.
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
    fs::permissions(dataPath, fs::perms::owner_read);
    fs::permissions(indexPath, fs::perms::owner_read);
    fs::permissions(folder.path(), readOnly);
    if (::geteuid() == 0) {
        // GTEST_SKIP returns from the test, so the permissions have to be restored before it.
        fs::permissions(folder.path(), fs::perms::owner_all);
        GTEST_SKIP() << "permission bits do not stop the superuser; FilesAreOpenedForReadingOnly covers the open modes";
    }
    // Confirms that the permission bits really apply before anything is concluded from them.
    ASSERT_NE(::access(dataPath.c_str(), W_OK), 0);
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(dataset.size(), 10);
    EXPECT_EQ(*(dataset.begin() + 9), valueOf(9));
    // Deleting the files of a folder takes write permission on the folder itself.
    fs::permissions(folder.path(), fs::perms::owner_all);
}

TEST_F(IndexBuildTest, ReadOnlyDataFileCanBeIndexed) {
    writeFile(dataPath, numberFile(10));
    // Only the data file is protected. The folder stays writable, because the index has to be
    // created in it.
    fs::permissions(dataPath, fs::perms::owner_read);
    // access reports a file as writable to the superuser whatever its bits say, so the check is
    // left out there while the rest of the test still runs.
    if (::geteuid() != 0) {
        ASSERT_NE(::access(dataPath.c_str(), W_OK), 0);
    }
    NumberParser parser;
    auto dataset = make_indexed_dataset(parser, dataPath, indexPath);
    EXPECT_EQ(dataset.size(), 10);
    EXPECT_EQ(*(dataset.begin() + 3), valueOf(3));
}

}  // namespace
}  // namespace orvex::test
