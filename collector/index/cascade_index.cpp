#include "index/cascade_index.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

namespace virelle {

cascade_index::cascade_index(std::size_t initial_slots)
    : slots(std::bit_ceil(std::max<std::size_t>(initial_slots, 8))), mask(slots.size() - 1) {}

std::uint64_t cascade_index::hash_of(std::string_view key) noexcept {
  return std::hash<std::string_view>{}(key);
}

cascade_index::entry* cascade_index::find(std::string_view key) noexcept {
  const std::uint64_t hash = hash_of(key);
  for (std::size_t i = home(hash);; i = (i + 1) & mask) {
    entry& candidate = slots[i];
    if (!candidate.used) return nullptr;
    if (candidate.hash == hash && candidate.key == key) return &candidate;
  }
}

cascade_index::entry& cascade_index::insert(std::string_view key) {
  // At most 3/4 full: a missing key, the first event of every cascade, is
  // found missing within a few neighbouring slots on average (about 8 at the
  // fullest, 30 at 7/8), and an empty slot always ends a probe run.
  if ((count + 1) * 4 > slots.size() * 3) grow();
  const std::uint64_t hash = hash_of(key);
  std::size_t i = home(hash);
  while (slots[i].used) i = (i + 1) & mask;
  entry& free = slots[i];
  free.used = true;
  free.hash = hash;
  free.key.assign(key);
  ++count;
  return free;
}

void cascade_index::erase(entry& found) noexcept {
  std::size_t hole = static_cast<std::size_t>(&found - slots.data());
  // Backward shift: every entry after the hole in its probe run whose home
  // does not lie cyclically in (hole, next] moves into the hole, which then
  // moves on to where it came from, so that no lookup meets an empty slot
  // before its key.
  for (std::size_t next = (hole + 1) & mask; slots[next].used; next = (next + 1) & mask) {
    const std::size_t start = home(slots[next].hash);
    const bool stays = hole <= next ? (hole < start && start <= next) : (hole < start || start <= next);
    if (stays) continue;
    slots[hole] = std::move(slots[next]);
    hole = next;
  }
  slots[hole] = entry{};
  --count;
}

void cascade_index::grow() {
  std::vector<entry> old(slots.size() * 2);
  old.swap(slots);
  mask = slots.size() - 1;
  for (entry& moved : old) {
    if (!moved.used) continue;
    std::size_t i = home(moved.hash);
    while (slots[i].used) i = (i + 1) & mask;
    slots[i] = std::move(moved);
  }
}

}  // namespace virelle
