#include "loop/exactly_once_policy.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "Collector.hpp"
#include "loop/collector_modes.hpp"
#include "kafka/group_offsets.hpp"
#include "kafka/partition_offsets.hpp"
#include "text/terminal_text.hpp"
#include "virelleConsumer.hpp"

namespace virelle {

namespace {

// Transactions aborted in a row before the collector gives up: an abort that
// keeps coming back is not something a rewind can mend.
constexpr int abort_limit = 5;
// Changed cascades the journal holds before their records are sent ahead of
// the commit: a large transaction streams its state out while it runs, and
// its commit waits only for the tail.
constexpr std::size_t early_state_changes = 1024;
// How often delivery reports are served between commits.
constexpr std::chrono::milliseconds delivery_report_period{10};
// How long the loop waits for input while a partition's state is being read.
constexpr std::chrono::milliseconds restoring_wait{5};

std::chrono::milliseconds since(commit_policy::clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(commit_policy::clock::now() - start);
}

}  // namespace

exactly_once_policy::exactly_once_policy(parts parts_)
    : use(std::move(parts_)),
      restorer(use.store.makeRestorer()),
      next_commit(clock::now() + use.processing.commit_interval) {}

void exactly_once_policy::serve(clock::time_point now) {
  if (now >= next_delivery_reports) {
    // Delivery reports: a message the broker refused for its size is seen
    // here. Each call takes the client's locks: once per period suffices.
    use.producer.poll(std::chrono::milliseconds(0));
    next_delivery_reports = now + delivery_report_period;
  }
  if (!restorer->idle()) {
    const auto restored = restorer->step(use.processors, use.journal, std::chrono::milliseconds(0));
    if (!restored.empty()) resume(restored);
  }
  if (use.producer.inTransaction() && use.journal.pendingChanges() >= early_state_changes) writeState();
}

std::chrono::milliseconds exactly_once_policy::longestWait() const {
  return restorer->idle() ? collector_poll_timeout : restoring_wait;
}

void exactly_once_policy::commitDue() {
  commit();
  next_commit = clock::now() + use.processing.commit_interval;
}

void exactly_once_policy::writeState() {
  use.journal.flush([&](std::int32_t partition, const std::string& key, const std::string* value) {
    if (!use.producer.send(use.store.topic(), partition, &key, value))
      throw std::runtime_error("a state record of " + std::to_string(value->size()) +
                               " bytes is larger than the producer accepts (message.max.bytes)");
    ++use.status.exactlyOnce().state_records_written;
  });
}

bool exactly_once_policy::commit() {
  if (!use.producer.inTransaction()) return true;
  const auto start = clock::now();
  partition_list offsets;
  use.book.fillChanged(offsets, use.topic);
  // Each partition's state says which input offset it goes with.
  for (const RdKafka::TopicPartition* offset : offsets.items())
    use.journal.checkpoint(offset->partition(), offset->offset());
  writeState();
  if (use.producer.commit(offsets.items(), consumer->client()) == transactional_producer::commit_outcome::committed) {
    use.book.committed(offsets.items());
    use.status.counts().settle();
    use.status.commits().record(std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - start));
    aborts_in_a_row = 0;
    return true;
  }
  ++use.status.exactlyOnce().transactions_aborted;
  std::cerr << "collector: transaction aborted (" << terminal_text(use.producer.lastAbortReason())
            << "); going back to the last commit" << std::endl;
  if (++aborts_in_a_row > abort_limit)
    throw std::runtime_error("giving up after " + std::to_string(abort_limit) +
                             " transactions aborted in a row; the last one: " + use.producer.lastAbortReason());
  rewind();
  return false;
}

void exactly_once_policy::rewind(const std::vector<std::int32_t>& leaving) {
  use.status.counts().discard();
  use.journal.clear();
  use.processors.clear();
  use.book.rewound();
  std::vector<std::int32_t> partitions;
  for (const std::int32_t partition : use.book.readyPartitions())
    if (std::find(leaving.begin(), leaving.end(), partition) == leaving.end()) partitions.push_back(partition);
  const auto start = clock::now();
  state_store::committed_offsets committed;
  for (const std::int32_t partition : partitions) committed[partition] = use.book.committedOf(partition);
  const auto restored = use.store.restore(committed, use.processors, use.journal);
  for (const auto& partition : restored) writeTaken(partition);
  writeRestored(start);
  for (const std::int32_t partition : partitions) {
    if (const auto to = use.book.rewindPoint(partition)) seek(partition, *to);
  }
}

void exactly_once_policy::seek(std::int32_t partition, std::int64_t offset) {
  const std::unique_ptr<RdKafka::TopicPartition> position(RdKafka::TopicPartition::create(use.topic, partition, offset));
  check(consumer->client().seek(*position, static_cast<int>(broker_call_timeout.count() * 1000)),
        "going back to offset " + std::to_string(offset) + " of partition " + std::to_string(partition));
}

void exactly_once_policy::revoking(const std::vector<std::int32_t>& partitions, bool lost, bool) {
  if (failed) {
    use.producer.abort();
  } else if (lost) {
    // Another member may own them already: what this transaction did for
    // them must not count, nor what it did for the others.
    use.producer.abort();
    rewind(partitions);
  } else {
    // Before the next owner reads the state, everything done for these
    // partitions is committed.
    commit();
  }
  std::size_t dropped = 0;
  for (const std::int32_t partition : partitions) {
    dropped += use.processors.drop(partition);
    use.journal.dropPartition(partition);
    restorer->remove(partition);
    use.book.giveUp(partition);
  }
  std::cerr << "collector: gave up partition" << (partitions.size() == 1 ? " " : "s ")
            << partition_numbers(partitions) << " of topic " << quoted_terminal_text(use.topic) << ": " << dropped
            << " open cascades left to their next owner" << std::endl;
}

void exactly_once_policy::assigning(std::vector<RdKafka::TopicPartition*>& partitions) {
  // The offsets the group committed with the state: where the input resumes,
  // and what the state read must reflect.
  std::vector<std::int32_t> numbers;
  for (const RdKafka::TopicPartition* partition : partitions) numbers.push_back(partition->partition());
  const auto committed = committed_offsets(consumer->client(), use.topic, numbers, broker_call_timeout);
  if (restorer->idle()) restore_started = clock::now();
  for (const auto& [partition, offset] : committed) {
    use.book.take(partition, offset, true);
    restorer->add(partition, offset);
  }
}

void exactly_once_policy::assigned(const std::vector<std::int32_t>& partitions) {
  std::vector<std::int32_t> waiting;
  for (const std::int32_t partition : partitions)
    if (use.book.restoring(partition)) waiting.push_back(partition);
  pauseOrResume(waiting, true);
}

void exactly_once_policy::pauseOrResume(const std::vector<std::int32_t>& partitions, bool pause) {
  if (partitions.empty()) return;
  partition_list list;
  for (const std::int32_t partition : partitions) list.add(use.topic, partition, RdKafka::Topic::OFFSET_INVALID);
  check(pause ? consumer->client().pause(list.items()) : consumer->client().resume(list.items()),
        std::string(pause ? "pausing" : "resuming") + " partitions " + partition_numbers(partitions) + " of topic \"" +
            use.topic + "\"");
}

void exactly_once_policy::writeRestored(clock::time_point start) {
  const auto took = since(start);
  exactly_once_counts& counts = use.status.exactlyOnce();
  ++counts.restores;
  counts.last_restore_seconds = std::chrono::duration<double>(took).count();
  std::cerr << "collector: state restored in " << took.count() << " ms" << std::endl;
}

void exactly_once_policy::writeTaken(const restored_partition& partition) {
  use.status.exactlyOnce().cascades_restored += partition.cascades;
  use.status.exactlyOnce().events_restored += partition.events;
  std::cerr << "collector: took partition " << partition.partition << " of topic " << quoted_terminal_text(use.topic)
            << ": restored " << partition.cascades << " open cascades (" << partition.events << " events) from "
            << partition.records << " records of state topic " << quoted_terminal_text(use.store.topic()) << std::endl;
}

void exactly_once_policy::resume(const std::vector<restored_partition>& restored) {
  std::vector<std::int32_t> ready;
  for (const auto& partition : restored) {
    if (!use.book.restoring(partition.partition)) continue;  // given up meanwhile
    writeTaken(partition);
    use.book.finishRestore(partition.partition);
    if (const auto back = use.book.resumeAt(partition.partition)) seek(partition.partition, *back);
    ready.push_back(partition.partition);
  }
  pauseOrResume(ready, false);
  if (restorer->idle()) writeRestored(restore_started);
}

void exactly_once_policy::finish() {
  if (!commit()) {
    failed = true;
    throw std::runtime_error("stopping: the last transaction was aborted (" + use.producer.lastAbortReason() + ")");
  }
}

void exactly_once_policy::fail() noexcept {
  failed = true;
  try {
    use.producer.abort();
  } catch (const std::exception&) {
    // A fenced or failed producer has nothing to abort; the error that got us
    // here is the one to report.
  }
}

}  // namespace virelle
