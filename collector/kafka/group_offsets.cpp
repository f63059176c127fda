/*
 * Asks for all the partitions in one blocking call, which writes each offset and error into the
 * list passed to it, then copies that list into a map. The call's own error and each partition's
 * are checked apart, so one failed partition throws and no partial map is returned.
 */
#include "kafka/group_offsets.hpp"

#include "kafka/partition_offsets.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

std::map<std::int32_t, std::optional<std::int64_t>> committed_offsets(RdKafka::KafkaConsumer& consumer,
                                                                      const std::string& topic,
                                                                      const std::vector<std::int32_t>& partitions,
                                                                      std::chrono::milliseconds timeout) {
  std::map<std::int32_t, std::optional<std::int64_t>> offsets;
  // No partitions means an empty map, without a request or a wait.
  if (partitions.empty()) return offsets;
  partition_list list;
  // OFFSET_INVALID is negative, so an entry left unset reads as nullopt below.
  for (const std::int32_t partition : partitions) list.add(topic, partition, RdKafka::Topic::OFFSET_INVALID);
  check(consumer.committed(list.items(), static_cast<int>(timeout.count())),
        "reading the offsets committed for topic " + quoted_terminal_text(topic));
  for (const RdKafka::TopicPartition* partition : list.items()) {
    if (partition->err() != RdKafka::ERR_NO_ERROR)
      check(partition->err(), "reading the offset committed for partition " +
                                  std::to_string(partition->partition()) + " of topic " + quoted_terminal_text(topic));
    // A negative offset is the client's mark for none.
    offsets[partition->partition()] =
        partition->offset() >= 0 ? std::optional<std::int64_t>(partition->offset()) : std::nullopt;
  }
  return offsets;
}

}  // namespace virelle
