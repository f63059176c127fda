// The Kafka client options of the collector's consumer and producers: ours,
// then those of the configuration file, which are checked against the client
// before anything connects.
#pragma once

#include <string>

#include "collectorParams.hpp"
#include "kafka/kafka_client.hpp"
#include "config/processing_settings.hpp"

namespace virelle {

// Largest result the output producers accept unless [producerConfig] sets
// message.max.bytes: 16 MiB.
inline constexpr const char* default_result_size_limit = "16777216";

// The consumer of the input topic: bootstrap.servers, auto.offset.reset and
// group.id from their settings; offsets committed by the collector itself
// (never by the client's timer), the cooperative-sticky assignment,
// statistics every second (for the lag in the status lines), static
// membership as group.instance.id "<group_id>-<host name>"; in the
// exactly-once mode read_committed; then every dotted [consumerConfig] key,
// which may override any of these.
Configuration consumer_configuration(const params::collector& config, const processing_settings& processing);

// The producers of results (and, exactly-once, of state changes and offsets):
// bootstrap.servers, lz4 compression and the 16 MiB size limit; in the
// exactly-once mode the transactional id; then every [producerConfig] key.
Configuration producer_configuration(const params::collector& config, const processing_settings& processing);

// The value the client takes for option `name` when built from `options`: the
// last one they set, else the client's default (empty for an option the
// client does not know).
std::string client_setting(const Configuration& options, const std::string& name);

// Checks every client option of the file against the client. Throws
// std::runtime_error naming the file `path`, the section and the key, with the
// client's reason, for the first one the client refuses; the value is never
// shown.
void check_client_options(const params::collector& config, const std::string& path);

}  // namespace virelle
