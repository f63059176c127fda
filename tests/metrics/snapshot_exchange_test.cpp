// Snapshots handed from one writer to readers: always whole, the latest one, and the writer never waits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "metrics/snapshot_exchange.hpp"

namespace virelle::metrics {
namespace {

// Every value of one snapshot is the same number, as "one partition's values" must come together.
struct Numbers {
  std::vector<std::uint64_t> values;
};

TEST(SnapshotExchange, ReadersSeeTheLatestPublishedSnapshotOrTheDefaultBeforeAny) {
  snapshot_exchange<Numbers> exchange;
  EXPECT_TRUE(exchange.read([](const Numbers& n) { return n.values.empty(); }));
  for (std::uint64_t round = 1; round <= 5; ++round) {
    exchange.writing().values.assign(3, round);
    exchange.publish();
    EXPECT_EQ(exchange.read([](const Numbers& n) { return n.values; }), std::vector<std::uint64_t>(3, round));
    // Read again without a publish: still the same snapshot.
    EXPECT_EQ(exchange.read([](const Numbers& n) { return n.values; }), std::vector<std::uint64_t>(3, round));
  }
}

TEST(SnapshotExchange, ConcurrentReadersNeverSeeAMixOfTwoSnapshotsNorGoBack) {
  snapshot_exchange<Numbers> exchange;
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> torn{0}, backwards{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      std::uint64_t last = 0;
      while (!done.load()) {
        exchange.read([&](const Numbers& n) {
          if (n.values.empty()) return;
          for (const std::uint64_t v : n.values)
            if (v != n.values.front()) ++torn;
          if (n.values.front() < last) ++backwards;
          last = n.values.front();
          ++reads;
        });
      }
    });
  }
  for (std::uint64_t round = 1; round <= 200'000; ++round) {
    Numbers& slot = exchange.writing();
    slot.values.assign(16, 0);
    for (auto& v : slot.values) v = round;
    exchange.publish();
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(backwards.load(), 0u);
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(exchange.read([](const Numbers& n) { return n.values.front(); }), 200'000u);
}

}  // namespace
}  // namespace virelle::metrics
