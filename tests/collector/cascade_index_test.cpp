/*
 * Checks the cascade index by driving it alongside a plain map and comparing the two, then by
 * emptying and refilling a table that had to grow. The random test applies each insert, ending and
 * erasure to both sides, and expect_same looks up every possible key in each. The map's entries
 * own the cascades, while the index is read through lock(), so a cascade lives only as long as the
 * model keeps it.
 */
#include "index/cascade_index.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tweetCascade.hpp"

namespace virelle {
namespace {

// The contents are the same for every id; the tests tell cascades apart by their pointer.
std::shared_ptr<tweetCascade> cascade_named(const std::string& id) {
  return std::make_shared<tweetCascade>(id, "msg", std::vector<double>{0}, std::vector<double>{1}, 10);
}

// What the index must hold, kept in a node-based map beside it.
struct expected_entry {
  std::shared_ptr<tweetCascade> cascade;  // null: a retired or ended id
  bool ended = false;
};

// `universe` must hold every key that was ever inserted: absent keys are looked up too, which
// shows an erased key that can still be found. The size comparison catches surplus entries that no
// lookup would reach.
void expect_same(cascade_index& index, const std::unordered_map<std::string, expected_entry>& model,
                 const std::vector<std::string>& universe, const std::string& where) {
  ASSERT_EQ(index.size(), model.size()) << where;
  for (const std::string& key : universe) {
    const cascade_index::entry* found = index.find(key);
    const auto expected = model.find(key);
    if (expected == model.end()) {
      EXPECT_EQ(found, nullptr) << where << ": key " << key;
      continue;
    }
    ASSERT_NE(found, nullptr) << where << ": key " << key;
    EXPECT_EQ(found->key, key) << where;
    EXPECT_EQ(found->ended, expected->second.ended) << where << ": key " << key;
    // Compares pointers, so a stale cascade under the right key fails. For an ended id both sides
    // are null.
    EXPECT_EQ(found->cascade.lock(), expected->second.cascade) << where << ": key " << key;
  }
}

// Random inserts, updates and erasures against the model, from tables that
// wrap probe runs around the end of a small table and grow it, with keys
// inside and beyond the string's inline buffer.
TEST(CascadeIndex, AgreesWithAMapThroughRandomInsertsAndErasures) {
  struct trial {
    std::size_t initial_slots;
    std::size_t keys;
    std::size_t steps;
    std::size_t key_length;
  };
  for (const trial& t : {trial{8, 6, 2000, 3}, trial{8, 60, 5000, 6}, trial{16, 500, 20000, 24},
                         trial{1024, 3000, 30000, 12}}) {
    // The seed depends only on the trial, 6 * 31 + 2000 = 2186 for the first, so a failing step
    // comes back on the next run.
    std::mt19937_64 random(t.keys * 31 + t.steps);
    std::vector<std::string> universe;
    for (std::size_t k = 0; k < t.keys; ++k) {
      std::string key = std::to_string(k);
      // Pads with leading zeros to key_length: key 5 of the first trial becomes "005". The keys
      // stay distinct because the number itself is never cut.
      universe.push_back(std::string(t.key_length > key.size() ? t.key_length - key.size() : 0, '0') + key);
    }
    cascade_index index(t.initial_slots);
    std::unordered_map<std::string, expected_entry> model;
    for (std::size_t step = 0; step < t.steps; ++step) {
      const std::string& key = universe[random() % universe.size()];
      cascade_index::entry* found = index.find(key);
      ASSERT_EQ(found != nullptr, model.count(key) == 1) << "step " << step << ", key " << key;
      switch (random() % 4) {
        case 0:
        case 1:  // index a new cascade, or give an ended id one again
          // An id that is absent gets a new entry, an ended one reuses its entry, and a live one
          // is left alone on both sides.
          if (found == nullptr) found = &index.insert(key);
          else if (!found->ended) break;
          // The model takes ownership first; the entry is then pointed at that same object, which
          // stays alive after this step.
          model[key].cascade = cascade_named(key);
          model[key].ended = false;
          found->cascade = model[key].cascade;
          found->ended = false;
          break;
        case 2:  // end it
          if (found == nullptr) break;
          found->cascade.reset();
          found->ended = true;
          model[key] = {nullptr, true};
          break;
        case 3:  // forget it
          if (found == nullptr) break;
          // `found` refers to the entry being removed and is not used again after this call.
          index.erase(*found);
          model.erase(key);
          break;
      }
      // A full comparison walks the whole universe, so it runs only now and then; the presence of
      // the chosen key is checked at every step.
      if (step % 97 == 0) expect_same(index, model, universe, "step " + std::to_string(step));
    }
    expect_same(index, model, universe,
                "after " + std::to_string(t.steps) + " steps over " + std::to_string(t.keys) + " keys");
  }
}

TEST(CascadeIndex, ErasingEveryKeyLeavesAnEmptyIndexThatTakesThemAgain) {
  cascade_index index(8);
  std::vector<std::string> keys;
  for (int k = 0; k < 1000; ++k) keys.push_back("id" + std::to_string(k * 7919));
  for (const std::string& key : keys) index.insert(key);
  ASSERT_EQ(index.size(), keys.size());
  for (std::size_t k = 0; k < keys.size(); k += 2) index.erase(*index.find(keys[k]));
  // The 500 keys at odd positions must still be found after their neighbours are gone: an erasure
  // must not cut off keys stored further along a probe run.
  for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(index.find(keys[k]) != nullptr, k % 2 == 1) << keys[k];
  for (std::size_t k = 1; k < keys.size(); k += 2) index.erase(*index.find(keys[k]));
  EXPECT_EQ(index.size(), 0u);
  for (const std::string& key : keys) EXPECT_EQ(index.find(key), nullptr);
  // Inserting the same keys again shows that erased slots can be used once more.
  for (const std::string& key : keys) index.insert(key);
  for (const std::string& key : keys) EXPECT_NE(index.find(key), nullptr);
}

}  // namespace
}  // namespace virelle
