// Whether the client reaches a broker, read from its statistics
// (statistics.interval.ms): what the status tells while no partition is
// assigned.
#pragma once

#include <optional>
#include <string_view>

namespace virelle {

// True when the client's statistics document (see librdkafka's STATISTICS.md)
// shows a connection up to at least one broker of the cluster, false when it
// shows none; the client's own internal and logical brokers (the group
// coordinator's alias) are left out. Nothing when the text is not such a
// document.
std::optional<bool> read_broker_up(std::string_view statistics);

}  // namespace virelle
