// The dataset's count of record reads, kept on one slot per reading iterator.

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/detail/read_tally.hpp"

namespace orvex::test {
namespace {

using detail::ReadTally;

TEST(ReadTallyTest, TotalHoldsLiveAndReleasedSlots) {
    const auto tally = std::make_shared<ReadTally>();
    auto first = ReadTally::slot(tally);
    {
        auto second = ReadTally::slot(tally);
        for (int i = 0; i < 5; ++i) second.add();
        first.add();
        EXPECT_EQ(tally->total(), 6u);
    }
    EXPECT_EQ(tally->total(), 6u);  // the released slot's count stays
    ReadTally::Slot moved = std::move(first);
    moved.add();
    EXPECT_EQ(tally->total(), 7u);
    moved = ReadTally::slot(tally);  // releases the slot it held
    moved.add();
    EXPECT_EQ(tally->total(), 8u);
}

// An iterator may be destroyed after its dataset: its slot keeps the tally alive, and the last
// slot's release frees it (under the sanitizers, without touching freed memory).
TEST(ReadTallyTest, ASlotMayOutliveTheTallysOwner) {
    auto tally = std::make_shared<ReadTally>();
    const std::weak_ptr<ReadTally> watch = tally;
    auto slot = ReadTally::slot(tally);
    tally.reset();
    EXPECT_FALSE(watch.expired());
    slot.add();
    { const ReadTally::Slot last = std::move(slot); }
    EXPECT_TRUE(watch.expired());
}

TEST(ReadTallyTest, ThreadsCountOnTheirOwnSlotsWhileTheTotalIsRead) {
    const auto tally = std::make_shared<ReadTally>();
    constexpr int kThreads = 4;
    constexpr int kAdds = 100000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            auto slot = ReadTally::slot(tally);
            for (int i = 0; i < kAdds; ++i) slot.add();
        });
    }
    std::uint64_t seen = 0;
    for (int look = 0; look < 100; ++look) {
        const std::uint64_t now = tally->total();
        EXPECT_GE(now, seen);
        seen = now;
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(tally->total(), std::uint64_t{kThreads} * kAdds);
}

}  // namespace
}  // namespace orvex::test
