#include "loop/at_least_once_policy.hpp"

#include <iostream>
#include <stdexcept>

#include "Collector.hpp"
#include "loop/collector_modes.hpp"
#include "text/terminal_text.hpp"
#include "virelleConsumer.hpp"

namespace virelle {

namespace {

// How often the applied offsets are committed while running.
constexpr std::chrono::seconds periodic_commit{5};

}  // namespace

at_least_once_policy::at_least_once_policy(std::string topic_, async_result_producer& results_,
                                           processor_table& processors_, partition_book& book_, work_counts& counts_)
    : topic(std::move(topic_)),
      results(results_),
      processors(processors_),
      book(book_),
      counts(counts_),
      next_commit(clock::now() + periodic_commit) {}

void at_least_once_policy::serve(clock::time_point) {
  // A failed delivery stops the collector here, before any later commit.
  results.serve();
  counts.settle();  // with the results delivered so far
}

std::chrono::milliseconds at_least_once_policy::longestWait() const { return collector_poll_timeout; }

void at_least_once_policy::commitDue() {
  results.flush_and_check();
  counts.settle();
  partition_list offsets;
  book.fillChanged(offsets, topic);
  // Not marked committed: an asynchronous commit may fail, and the commit at
  // the stop must then cover these offsets again.
  consumer->commitAsync(offsets.items());
  next_commit = clock::now() + periodic_commit;
}

void at_least_once_policy::drop(const std::vector<std::int32_t>& partitions) {
  std::size_t dropped = 0;
  for (const std::int32_t partition : partitions) {
    dropped += processors.drop(partition);
    book.giveUp(partition);
  }
  std::cerr << "collector: gave up partition" << (partitions.size() == 1 ? " " : "s ")
            << partition_numbers(partitions) << " of topic " << quoted_terminal_text(topic) << ": " << dropped
            << " open cascades dropped" << std::endl;
}

void at_least_once_policy::revoking(const std::vector<std::int32_t>& partitions, bool lost, bool cooperative) {
  if (!lost) {
    // Throws, and nothing is committed, when a result was not delivered: the
    // next owner applies its event again.
    results.flush_and_check();
    partition_list offsets;
    book.fillChanged(offsets, topic, partitions);
    try {
      consumer->commitSync(offsets.items());
      book.committed(offsets.items());
    } catch (const kafka_error& error) {
      // The next owner starts from the previous commit: some events are
      // applied again there. Nothing else can be done now.
      std::cerr << "collector: " << terminal_text(error.what()) << " (before giving up partitions "
                << partition_numbers(partitions) << ")" << std::endl;
    }
  }
  if (cooperative || lost) drop(partitions);
  else awaiting_assignment.insert(partitions.begin(), partitions.end());
}

void at_least_once_policy::assigning(std::vector<RdKafka::TopicPartition*>& partitions) {
  for (RdKafka::TopicPartition* partition : partitions) {
    const std::int32_t number = partition->partition();
    if (awaiting_assignment.erase(number) != 0) {
      // Back with this member: resume right after the last applied event,
      // whatever the group committed.
      if (const auto next = book.nextOf(number)) partition->set_offset(*next);
      continue;
    }
    book.take(number, std::nullopt);
  }
  if (!awaiting_assignment.empty()) {
    drop({awaiting_assignment.begin(), awaiting_assignment.end()});
    awaiting_assignment.clear();
  }
}

void at_least_once_policy::finish() {
  partition_list offsets;
  book.fillChanged(offsets, topic);
  try {
    results.flush_and_check();
    counts.settle();
    consumer->commitSync(offsets.items());
  } catch (const kafka_error& error) {
    throw std::runtime_error(std::string("stopping: ") + error.what());
  }
}

void at_least_once_policy::fail() noexcept {
  counts.settle();  // what was delivered before the error
}

}  // namespace virelle
