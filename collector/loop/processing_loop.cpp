#include "loop/processing_loop.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

#include "kafka/consumed_batch.hpp"
#include "kafka/input_topic.hpp"
#include "loop/exit_deadline.hpp"
#include "input/input_message.hpp"
#include "input/skip_reason.hpp"
#include "input/skip_reporter.hpp"
#include "loop/stop_signal.hpp"
#include "scrape/loop_metrics.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

group_rebalance::handlers rebalance_handlers(commit_policy& policy, collector_status& status) {
  return {
      .revoking = [&policy](const std::vector<std::int32_t>& partitions, bool lost,
                            bool cooperative) { policy.revoking(partitions, lost, cooperative); },
      .assigning = [&policy](std::vector<RdKafka::TopicPartition*>& partitions) { policy.assigning(partitions); },
      .taken =
          [&policy, &status](const std::vector<std::int32_t>& partitions) {
            status.partitionsTaken();
            policy.assigned(partitions);
          },
  };
}

namespace {

// Events applied in one turn at most: a burst of a few hundred takes about a
// millisecond, far below the commit interval and the delivery report period.
constexpr std::size_t burst_limit = 256;

// Applies one input message of an owned partition.
class event_applier {
 public:
  explicit event_applier(loop_parts& parts_) : parts(parts_), skips(std::cerr) {}

  void apply(const input_message& message) {
    const std::int32_t partition = message.partition;
    const auto standing = parts.book.standingOf(partition);
    if (standing == partition_book::standing::not_owned || parts.rebalance.assigned().count(partition) == 0) return;
    if (standing == partition_book::standing::restoring) {
      // Fetched before the partition was paused: read again once it resumes.
      parts.book.readTooEarly(partition, message.offset);
      return;
    }
    parts.policy.beforeEvent();
    work_figures& counts = parts.status.counts().pending();
    ++counts.events_read;
    parts.status.eventRead();
    if (const decode_outcome decoded = decode_input(message, event, cascade_id, skips)) {
      parts.processors.of(partition, static_cast<std::int32_t>(event.source)).process(event, cascade_id);
    } else {
      ++counts.skipped;
      ++counts.skipped_by_reason[static_cast<std::size_t>(skip_reason_of(decoded.failure))];
    }
    parts.book.applied(partition, message.offset);
  }

  void finish() { skips.finish(); }

 private:
  loop_parts& parts;
  skip_reporter skips;
  Tweet event;
  std::string cascade_id;
};

// Returns once a broker says that the input topic exists, and throws when
// one says that it does not. While none answers, the status goes on (saying
// why no partition comes); false when a stop is requested meanwhile.
bool await_input_topic(loop_parts& parts) {
  const std::string& topic = parts.consumer.topicName();
  for (;;) {
    switch (input_topic_presence(parts.consumer.client(), topic, std::chrono::seconds(1))) {
      case topic_presence::exists:
        return true;
      case topic_presence::missing:
        throw std::runtime_error(missing_input_topic(topic, parts.status.groupFacts().brokers));
      case topic_presence::unknown:
        break;
    }
    if (stop_requested()) return false;
    parts.consumer.poll(std::chrono::milliseconds(0));  // serves the client's events: its problems, its statistics
    parts.status.tick(0, {});
  }
}

// The consumer can do nothing more: most likely another consumer joined the
// group with this one's group.instance.id and fenced it.
[[noreturn]] void throw_fatal_consumer_error(loop_parts& parts) {
  std::string reason;
  const RdKafka::ErrorCode code = parts.consumer.client().fatal_error(reason);
  const group_facts& group = parts.status.groupFacts();
  if (code == RdKafka::ERR_FENCED_INSTANCE_ID)
    throw kafka_error("reading topic \"" + parts.consumer.topicName() + "\"",
                      reason + ": this collector has been fenced by another one that joined group \"" + group.group +
                          "\" with the same group.instance.id \"" + group.instance_id +
                          "\"; give each collector of a group that runs at the same time its own [consumerConfig] "
                          "group.instance.id (by default <group_id>-<host name>)");
  throw kafka_error("reading topic \"" + parts.consumer.topicName() + "\"", reason);
}

// Applies the messages of `batch` in order. The rebalance callbacks served
// while they were taken have run already: a message of a partition given up
// meanwhile finds it no longer owned and is left to its next owner.
void apply_all(event_applier& events, const consumed_batch& batch, loop_parts& parts) {
  for (const rd_kafka_message_t* message : batch.messages()) {
    if (message->err == RD_KAFKA_RESP_ERR_NO_ERROR) events.apply(input_message::of(*message));
    else if (message->err == RD_KAFKA_RESP_ERR__FATAL) throw_fatal_consumer_error(parts);
  }
}

void close_after_error(loop_parts& parts) {
  const exit_deadline deadline(parts.close_timeout, "giving up the open work and closing the consumer");
  parts.policy.fail();
  try {
    parts.consumer.close();
  } catch (const std::exception& error) {
    // The error that got us here is the one to report.
    std::cerr << "collector: " << terminal_text(error.what()) << std::endl;
  }
}

}  // namespace

void run_processing_loop(loop_parts parts) {
  event_applier events(parts);
  consumed_batch first(1);
  consumed_batch burst(burst_limit - 1);
  try {
    if (await_input_topic(parts)) {
      parts.consumer.subscribeTopic();
      parts.status.joiningGroup();
    }
    while (!stop_requested()) {
      const auto now = commit_policy::clock::now();
      const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(parts.policy.nextCommit() - now),
                                   std::chrono::milliseconds(0), parts.policy.longestWait());
      // The first message is waited for; the ones the client already holds
      // then join it in one burst: the turn's own work below (the clock,
      // delivery reports, the status, the commit check) costs once per burst
      // rather than once per event.
      const bool arrived = parts.consumer.pollBatch(wait, first) != 0;
      parts.rebalance.rethrowPending();
      if (arrived) {
        apply_all(events, first, parts);
        parts.consumer.pollBatch(std::chrono::milliseconds(0), burst);
        parts.rebalance.rethrowPending();
        apply_all(events, burst, parts);
      }
      // One reading of the clock per turn: at these rates it shows in a profile.
      const auto after = commit_policy::clock::now();
      parts.policy.serve(after);
      parts.status.tick(parts.processors.openCascades(), parts.rebalance.assigned(), after);
      publish_metrics(parts, after);
      if (after >= parts.policy.nextCommit()) parts.policy.commitDue();
    }
  } catch (...) {
    // Messages go back to the client before it closes.
    first.clear();
    burst.clear();
    events.finish();
    close_after_error(parts);
    throw;
  }

  first.clear();
  burst.clear();
  events.finish();
  {
    const exit_deadline deadline(parts.close_timeout, "committing the last work and closing the consumer");
    try {
      parts.policy.finish();
    } catch (...) {
      parts.policy.fail();
      try {
        parts.consumer.close();
      } catch (const std::exception&) {
        // The failed commit is the error to report.
      }
      throw;
    }
    parts.consumer.close();
  }
  // What failed while the partitions were given up on the way out.
  parts.rebalance.rethrowPending();
}

}  // namespace virelle
