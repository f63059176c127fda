#include "loop/processing_loop.hpp"

#include <algorithm>
#include <iostream>
#include <string>

#include "loop/exit_deadline.hpp"
#include "input/input_message.hpp"
#include "input/skip_reporter.hpp"
#include "loop/stop_signal.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

group_rebalance::handlers rebalance_handlers(commit_policy& policy) {
  return {
      .revoking = [&policy](const std::vector<std::int32_t>& partitions, bool lost,
                            bool cooperative) { policy.revoking(partitions, lost, cooperative); },
      .assigning = [&policy](std::vector<RdKafka::TopicPartition*>& partitions) { policy.assigning(partitions); },
      .taken = [&policy](const std::vector<std::int32_t>& partitions) { policy.assigned(partitions); },
  };
}

namespace {

// Events applied in one turn at most: a burst of a few hundred takes about a
// millisecond, far below the commit interval and the delivery report period.
constexpr int burst_limit = 256;

// Applies one input message of an owned partition.
class event_applier {
 public:
  explicit event_applier(loop_parts& parts_) : parts(parts_), skips(std::cerr) {}

  void apply(const RdKafka::Message& message) {
    const std::int32_t partition = message.partition();
    const auto standing = parts.book.standingOf(partition);
    if (standing == partition_book::standing::not_owned || parts.rebalance.assigned().count(partition) == 0) return;
    if (standing == partition_book::standing::restoring) {
      // Fetched before the partition was paused: read again once it resumes.
      parts.book.readTooEarly(partition, message.offset());
      return;
    }
    parts.policy.beforeEvent();
    work_figures& counts = parts.status.counts().pending();
    ++counts.events_read;
    if (decode_input(message, event, cascade_id, skips))
      parts.processors.of(partition, static_cast<std::int32_t>(event.source)).process(event, cascade_id);
    else
      ++counts.skipped;
    parts.book.applied(partition, message.offset());
  }

  void finish() { skips.finish(); }

 private:
  loop_parts& parts;
  skip_reporter skips;
  Tweet event;
  std::string cascade_id;
};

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
  try {
    parts.consumer.subscribeTopic();
    while (!stop_requested()) {
      const auto now = commit_policy::clock::now();
      const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(parts.policy.nextCommit() - now),
                                   std::chrono::milliseconds(0), parts.policy.longestWait());
      MessagePtr message = parts.consumer.poll(wait);
      parts.rebalance.rethrowPending();
      // The messages the client already holds are applied in one burst: the
      // turn's own work below (the clock, delivery reports, the status, the
      // commit check) then costs once per burst rather than once per event.
      for (int applied = 0; message->err() == RdKafka::ERR_NO_ERROR;) {
        events.apply(*message);
        if (++applied == burst_limit) break;
        message = parts.consumer.poll(std::chrono::milliseconds(0));
        parts.rebalance.rethrowPending();
      }
      // One reading of the clock per turn: at these rates it shows in a profile.
      const auto after = commit_policy::clock::now();
      parts.policy.serve(after);
      parts.status.tick(parts.processors.openCascades(), parts.rebalance.assigned(), after);
      if (after >= parts.policy.nextCommit()) parts.policy.commitDue();
    }
  } catch (...) {
    events.finish();
    close_after_error(parts);
    throw;
  }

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
