// A run of messages taken from a consumer's queue in one call.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "kafka/kafka_client.hpp"

namespace virelle {

// Owns the messages it holds (destroyed by clear() and by the destructor). The
// client hands out whatever it has already fetched at the cost of one call, and
// the messages need no wrapper object each, as the C++ API's consume() makes.
class consumed_batch {
 public:
  explicit consumed_batch(std::size_t capacity) : held(capacity, nullptr) {}
  consumed_batch(const consumed_batch&) = delete;
  consumed_batch& operator=(const consumed_batch&) = delete;
  ~consumed_batch() { clear(); }

  // Destroys the messages held.
  void clear() noexcept;

  // Takes from `queue` as many messages as there is room for, waiting up to
  // `timeout_ms` for the first ones, after destroying those held. Returns how
  // many it took; the client's own events met meanwhile (its statistics, a
  // rebalance) are served by their callbacks.
  std::size_t fill(rd_kafka_queue_t& queue, int timeout_ms);

  std::span<rd_kafka_message_t* const> messages() const noexcept { return {held.data(), count}; }

 private:
  std::vector<rd_kafka_message_t*> held;
  std::size_t count = 0;
};

}  // namespace virelle
