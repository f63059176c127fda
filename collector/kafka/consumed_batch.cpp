#include "kafka/consumed_batch.hpp"

namespace virelle {

void consumed_batch::clear() noexcept {
  for (std::size_t i = 0; i < count; ++i) rd_kafka_message_destroy(held[i]);
  count = 0;
}

std::size_t consumed_batch::fill(rd_kafka_queue_t& queue, int timeout_ms) {
  clear();
  const ssize_t taken = rd_kafka_consume_batch_queue(&queue, timeout_ms, held.data(), held.size());
  // -1 only for a queue that is not a consumer's: nothing was taken.
  count = taken > 0 ? static_cast<std::size_t>(taken) : 0;
  return count;
}

}  // namespace virelle
