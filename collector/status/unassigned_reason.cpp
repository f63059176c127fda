/*
 * Turns what is known of the brokers and the group into one line of text, the first matching case
 * winning: a problem that counts, brokers known to be down, a group not yet joined, and last the
 * wait for partitions.
 */
#include "status/unassigned_reason.hpp"

namespace virelle {

std::string unassigned_reason(const consumer_events::reach& reach, const group_facts& group,
                              std::chrono::steady_clock::time_point now, bool joined) {
  // `== false` holds only when statistics showed no broker up; `!reach.broker_up` also covers
  // having none. Without statistics, a problem 29 s old counts and one 30 s old no longer does.
  const bool problem_counts =
      reach.last_problem && (reach.broker_up == false || (!reach.broker_up && now - reach.problem_at < problem_memory));
  if (problem_counts) {
    const kafka::ClientProblem& problem = *reach.last_problem;
    return (problem.names_broker ? "broker " + problem.broker : "brokers " + group.brokers) +
           " unreachable: " + problem.what;
  }
  if (reach.broker_up == false) return "connecting to brokers " + group.brokers;
  if (!joined) return {};
  return "waiting for group \"" + group.group +
         "\" to assign partitions (a member that ended without leaving holds its partitions until its session "
         "times out: session.timeout.ms=" +
         group.session_timeout_ms + ")";
}

}  // namespace virelle
