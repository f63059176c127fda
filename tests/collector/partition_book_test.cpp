// Where the collector stands in each owned partition: what is committed,
// where a rewind goes back to, and what a partition being restored read too
// early.
#include <gtest/gtest.h>

#include "loop/partition_book.hpp"

namespace virelle {
namespace {

// Reads what the book would commit now as plain (partition, offset) pairs, so that a test can
// compare it with a literal list. The book is const here: asking does not mark anything as
// committed, and two calls in a row give the same answer. A null filter takes the overload that
// looks at each owned partition.
std::vector<std::pair<std::int32_t, std::int64_t>> changed(const partition_book& book,
                                                           const std::vector<std::int32_t>* only = nullptr) {
  partition_list list;
  if (only != nullptr) book.fillChanged(list, "in", *only);
  else book.fillChanged(list, "in");
  std::vector<std::pair<std::int32_t, std::int64_t>> offsets;
  for (const RdKafka::TopicPartition* item : list.items()) offsets.emplace_back(item->partition(), item->offset());
  return offsets;
}

TEST(PartitionBook, OnlyPartitionsWithEventsSinceTheLastCommitAreCommittedAgain) {
  partition_book book;
  book.take(0, 100);
  book.take(1, std::nullopt);
  book.take(2, 7);
  EXPECT_TRUE(changed(book).empty());
  // An offset to commit is the next one to read, one past the last event applied: events 100 and
  // 101 give 102, and event 5 gives 6. Partition 2 was taken at 7 but applied nothing, so it must
  // stay out of the list.
  book.applied(0, 100);
  book.applied(0, 101);
  book.applied(1, 5);
  EXPECT_FALSE(changed(book).empty());
  using offsets = std::vector<std::pair<std::int32_t, std::int64_t>>;
  EXPECT_EQ(changed(book), (offsets{{0, 102}, {1, 6}}));
  const std::vector<std::int32_t> only{1, 2};
  EXPECT_EQ(changed(book, &only), (offsets{{1, 6}}));

  partition_list committed;
  book.fillChanged(committed, "in");
  // The list that was filled is handed back as the confirmation. From here its offsets are the new
  // baseline, so nothing counts as changed until another event is applied.
  book.committed(committed.items());
  EXPECT_TRUE(changed(book).empty());
  EXPECT_EQ(book.committedOf(0), 102);
  EXPECT_EQ(book.rewindPoint(1), 6);
}

TEST(PartitionBook, ARewindGoesBackToTheLastCommitOrElseToTheFirstOffsetRead) {
  partition_book book;
  book.take(0, 40);
  book.take(1, std::nullopt);
  book.applied(0, 40);
  book.applied(1, 12);
  book.applied(1, 13);
  EXPECT_EQ(book.rewindPoint(0), 40);
  EXPECT_EQ(book.rewindPoint(1), 12);  // nothing committed yet: where reading began
  EXPECT_EQ(book.nextOf(1), 14);
  // A rewind drops the progress made since the rewind point: partition 0, which had applied 40, is
  // to read 40 again. Partition 1 keeps 12 as its rewind point, so a second rewind without a
  // commit would land there too.
  book.rewound();
  EXPECT_TRUE(changed(book).empty());
  EXPECT_EQ(book.nextOf(0), 40);
  EXPECT_EQ(book.rewindPoint(1), 12);
  EXPECT_EQ(book.rewindPoint(9), std::nullopt);  // not owned
}

TEST(PartitionBook, APartitionBeingRestoredIsNotReadyAndResumesAtTheEarliestOffsetReadTooEarly) {
  partition_book book;
  book.take(3, 50, true);
  book.take(4, 8);
  EXPECT_NE(book.standingOf(3), partition_book::standing::not_owned);
  EXPECT_NE(book.standingOf(3), partition_book::standing::ready);
  EXPECT_TRUE(book.restoring(3));
  EXPECT_EQ(book.readyPartitions(), std::vector<std::int32_t>{4});
  EXPECT_EQ(book.standingOf(3), partition_book::standing::restoring);
  EXPECT_EQ(book.standingOf(4), partition_book::standing::ready);
  EXPECT_EQ(book.standingOf(5), partition_book::standing::not_owned);
  EXPECT_EQ(book.resumeAt(3), std::nullopt);
  // The offsets come out of order on purpose. The smallest of 52, 50 and 51 is neither the first
  // nor the last reported, so keeping either of those would skip events on resuming.
  book.readTooEarly(3, 52);
  book.readTooEarly(3, 50);
  book.readTooEarly(3, 51);
  EXPECT_EQ(book.resumeAt(3), 50);
  book.finishRestore(3);
  EXPECT_EQ(book.standingOf(3), partition_book::standing::ready);
  EXPECT_EQ(book.readyPartitions(), (std::vector<std::int32_t>{3, 4}));
  // Giving a partition up also drops its early-read offset, so nothing stale is left to resume at.
  book.giveUp(3);
  EXPECT_EQ(book.standingOf(3), partition_book::standing::not_owned);
  EXPECT_EQ(book.resumeAt(3), std::nullopt);
}

}  // namespace
}  // namespace virelle
