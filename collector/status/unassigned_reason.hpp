// Why the collector holds no partition, as far as it can tell: what its status
// lines say instead of a lag while it waits.
#pragma once

#include <chrono>
#include <string>

#include "kafka/consumer_events.hpp"

namespace virelle {

// What the consumer was built with, to name in the reason.
struct group_facts {
  std::string brokers;             // bootstrap.servers
  std::string group;               // group.id
  std::string session_timeout_ms;  // session.timeout.ms as the client uses it
  std::string instance_id;         // group.instance.id
};

// How long after its last report a problem still counts when no statistics
// tell whether a broker is up (statistics.interval.ms=0, or none yet).
inline constexpr std::chrono::seconds problem_memory{30};

// One of
//   broker <host:port> unreachable: <the client's reason>
//   brokers <list> unreachable: <the client's reason>   (a problem naming no broker)
//   connecting to brokers <list>
//   waiting for group "<group>" to assign partitions (a member that ended
//   without leaving holds its partitions until its session times out:
//   session.timeout.ms=<ms>)
// The brokers are unreachable when the last statistics showed no connection
// up and the client reported a problem, or, without statistics, when it
// reported one in the last problem_memory; the group is waited for once a
// connection is up, or without statistics and without a recent problem, once
// the consumer has `joined` it (before, the reason is empty). Not made safe
// for a terminal (status_text does that).
std::string unassigned_reason(const consumer_events::reach& reach, const group_facts& group,
                              std::chrono::steady_clock::time_point now, bool joined = true);

}  // namespace virelle
