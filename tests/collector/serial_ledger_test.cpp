/*
 * Exercises a container that numbers the records added to it from 0 and gives a record back once
 * when asked by its number. Adds and takes are mixed, out of order and repeated, and the outcome
 * is read from take, size and a walk with forEach. A take that finds nothing yields nullopt and
 * leaves the other records in place.
 */
#include "kafka/serial_ledger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace virelle {
namespace {

// The result is compared as a vector, so the tests also fix the order of forEach: the records come
// by rising serial, with those taken left out.
std::vector<std::string> held(const serial_ledger<std::string>& ledger) {
  std::vector<std::string> records;
  ledger.forEach([&records](const std::string& record) { records.push_back(record); });
  return records;
}

TEST(SerialLedger, HandsOutSerialsInOrderAndGivesEachRecordBackOnce) {
  serial_ledger<std::string> ledger;
  EXPECT_EQ(ledger.add("a"), 0u);
  EXPECT_EQ(ledger.add("b"), 1u);
  EXPECT_EQ(ledger.add("c"), 2u);
  EXPECT_EQ(ledger.size(), 3u);

  EXPECT_EQ(ledger.take(1), "b");  // out of order: a and c stay
  EXPECT_EQ(ledger.take(1), std::nullopt);
  EXPECT_EQ(held(ledger), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ledger.take(0), "a");
  EXPECT_EQ(ledger.take(0), std::nullopt);
  EXPECT_EQ(ledger.size(), 1u);

  // Serials go on from where they were, whatever was taken.
  EXPECT_EQ(ledger.add("d"), 3u);
  EXPECT_EQ(ledger.take(3), "d");
  EXPECT_EQ(ledger.take(2), "c");
  EXPECT_EQ(ledger.size(), 0u);
  EXPECT_TRUE(held(ledger).empty());
  EXPECT_EQ(ledger.add("e"), 4u);
}

TEST(SerialLedger, UnknownSerialsFindNothing) {
  serial_ledger<std::string> ledger;
  EXPECT_EQ(ledger.take(0), std::nullopt);
  ledger.add("a");
  ledger.add("b");
  // With serials 0 and 1 handed out, 2 is the next one due and ~0 the largest value the type
  // holds.
  for (const std::uint64_t unknown : {std::uint64_t{2}, std::uint64_t{1000}, ~std::uint64_t{0}})
    EXPECT_EQ(ledger.take(unknown), std::nullopt) << unknown;
  EXPECT_EQ(ledger.take(0), "a");
  EXPECT_EQ(ledger.take(0), std::nullopt);  // below the first serial held
  EXPECT_EQ(ledger.size(), 1u);
}

}  // namespace
}  // namespace virelle
