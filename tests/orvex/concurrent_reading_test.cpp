// One const dataset read by several threads at once, each through iterators of its own: the
// records and the shared counters must come out right (a data race on the counters is what
// ThreadSanitizer reports in a build with -DVIRELLE_SANITIZE=thread).

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/indexed_dataset.hpp"
#include "test_files.hpp"
#include "test_parsers.hpp"

namespace orvex::test {
namespace {

TEST(ConcurrentReadingTest, ThreadsWithTheirOwnIteratorsShareAConstDatasetAndItsCounters) {
    constexpr int kRecords = 4000;
    constexpr int kThreads = 4;
    ScratchFolder folder;
    writeFile(folder.file("numbers.csv"), numberFile(kRecords));
    const NumberParser parser;
    const auto dataset = make_indexed_dataset(parser, folder.file("numbers.csv"), folder.file("numbers.idx"));

    // Each thread reads every other record: every read but the first (record 0, straight after
    // the preamble) looks the index up.
    std::vector<int> wrong(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&dataset, &wrong, t] {
                auto it = dataset.begin();
                for (int i = 0; i < kRecords; i += 2, it += 2) {
                    if (*it != valueOf(i)) ++wrong[static_cast<std::size_t>(t)];
                }
            });
        }
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    EXPECT_EQ(dataset.recordReads(), std::uint64_t{kThreads} * (kRecords / 2));
    EXPECT_EQ(dataset.indexLookups(), std::uint64_t{kThreads} * (kRecords / 2 - 1));
}

}  // namespace
}  // namespace orvex::test
