// How far the consumer is behind on each partition of its topic, read from
// the client's statistics (statistics.interval.ms).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace virelle {

// Per partition number, the count of messages not yet read, or -1 when the
// statistics do not tell yet (no offset known on either side).
using partition_lags = std::map<std::int32_t, std::int64_t>;

// Reads the partitions of `topic` in `statistics`, the client's JSON document
// (see librdkafka's STATISTICS.md), the internal partition -1 left out. The
// lag of a partition is its end, the last stable offset when reading committed
// messages only and the high watermark otherwise, less the consumer's
// position: the later of the offset after the last message handed to the
// collector (app_offset) and the group's committed offset; before either is
// known, 0 for a partition that holds no message (lo_offset = its end), else
// the next offset to fetch (next_offset) while the partition is fetched and
// the fetch queue is empty, else unknown. The client's own
// consumer_lag is not used: it counts from the committed offset alone, which
// the consumer learns only of its own commits, not of those made in a
// transaction, and which trails what is read by the time between commits.
// Returns nothing when the text is not such a document; a document without
// the topic gives an empty map.
std::optional<partition_lags> read_partition_lags(std::string_view statistics, const std::string& topic,
                                                  bool read_committed);

}  // namespace virelle
