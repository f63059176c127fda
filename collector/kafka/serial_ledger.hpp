// Records of the messages a producer has under way, by the serial number each
// message carries to its delivery report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace virelle {

// Serials are handed out in order and reports come back nearly in order, so
// the records sit in a queue indexed by serial: adding and taking one costs no
// hashing and, once the queue has grown to the messages in flight, no
// allocation. A record taken out of order leaves an empty slot until every
// earlier one is taken too.
template <typename Record>
class serial_ledger {
 public:
  // Keeps `record` under the next serial, which it returns.
  std::uint64_t add(Record record) {
    slots.emplace_back(std::move(record));
    ++held;
    return first + slots.size() - 1;
  }

  // The record of `serial`, removed; null when there is none (never added,
  // or taken already).
  std::optional<Record> take(std::uint64_t serial) {
    if (serial < first || serial - first >= slots.size()) return std::nullopt;
    std::optional<Record>& slot = slots[static_cast<std::size_t>(serial - first)];
    if (!slot) return std::nullopt;
    std::optional<Record> taken = std::move(slot);
    slot.reset();
    --held;
    while (!slots.empty() && !slots.front()) {
      slots.pop_front();
      ++first;
    }
    return taken;
  }

  // How many records are held.
  std::size_t size() const noexcept { return held; }

  // Calls `visit(record)` for every record held, oldest first.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (const std::optional<Record>& slot : slots)
      if (slot) visit(*slot);
  }

 private:
  std::deque<std::optional<Record>> slots;  // slots[i] holds serial first + i
  std::uint64_t first = 0;
  std::size_t held = 0;
};

}  // namespace virelle
