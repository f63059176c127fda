// The exactly-once mode: one transaction per commit interval carries the
// results, the state changes and the input offsets, so that a reader with
// read_committed sees every result once, whatever crashes, restarts and
// rebalances happen in between.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Collector.hpp"
#include "client_options.hpp"
#include "collector_modes.hpp"
#include "exit_deadline.hpp"
#include "group_rebalance.hpp"
#include "input_message.hpp"
#include "partition_offsets.hpp"
#include "processor_table.hpp"
#include "skip_reporter.hpp"
#include "state_journal.hpp"
#include "state_store.hpp"
#include "stop_signal.hpp"
#include "text/terminal_text.hpp"
#include "transactional_producer.hpp"
#include "virelleConsumer.hpp"
#include "virelleProducer.hpp"

namespace virelle {

namespace {

// Bound of each call to the broker about a transaction or the state topic.
constexpr std::chrono::seconds broker_call_timeout{30};
// Transactions aborted in a row before the collector gives up: an abort that
// keeps coming back is not something a rewind can mend.
constexpr int abort_limit = 5;

}  // namespace

void run_exactly_once(const params::collector& config, const processing_settings& processing, result_format format,
                      collector_status& status) {
  const std::string& topic = config.topic.in;
  state_store store(config, processing);
  store.prepare(broker_call_timeout);

  transactional_producer producer(producer_configuration(config, processing), broker_call_timeout);
  // Fences a predecessor with the same transactional id and aborts what it
  // left open, so that what it did not commit is done again here.
  producer.initTransactions(std::chrono::minutes(2));
  // Counted as pending until the transaction that carries the work commits.
  work_counts& counts = status.counts();
  serie_Producer serie_producer(config.topic.out_series, producer, format, &counts.pending());
  size_Producer size_producer(config.topic.out_properties, producer, format, &counts.pending());

  state_journal journal(config.times.observation);
  processor_table processors(serie_producer, size_producer, config, &journal, &counts.pending());
  applied_offsets applied;  // what the open transaction has applied
  // Per owned partition, the offset the last commit left it at (or, before
  // the first commit, the first offset read): where a rewind goes back to.
  std::map<std::int32_t, std::int64_t> rewind_to;
  std::set<std::int32_t> owned;
  bool failed = false;  // after an error nothing more is committed
  int aborts_in_a_row = 0;
  tweetConsumer* consumer_of_handlers = nullptr;

  const auto restore = [&](const std::vector<std::int32_t>& partitions) {
    const auto start = std::chrono::steady_clock::now();
    const auto restored = store.restore(partitions, processors, journal);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    for (const auto& partition : restored)
      std::cerr << "collector: took partition " << partition.partition << " of topic " << quoted_terminal_text(topic)
                << ": restored " << partition.cascades << " open cascades (" << partition.events << " events) from "
                << partition.records << " records of state topic " << quoted_terminal_text(store.topic()) << std::endl;
    std::cerr << "collector: state restored in " << elapsed.count() << " ms" << std::endl;
  };

  // Back to the last commit: the aborted transaction's changes never happened.
  const auto rewind = [&] {
    counts.discard();
    journal.clear();
    processors.clear();
    applied.clear();
    restore({owned.begin(), owned.end()});
    for (const std::int32_t partition : owned) {
      const auto to = rewind_to.find(partition);
      if (to == rewind_to.end()) continue;
      const std::unique_ptr<RdKafka::TopicPartition> position(
          RdKafka::TopicPartition::create(topic, partition, to->second));
      check(consumer_of_handlers->client().seek(*position, static_cast<int>(broker_call_timeout.count() * 1000)),
            "going back to offset " + std::to_string(to->second) + " of partition " + std::to_string(partition));
    }
  };

  // Commits the open transaction; on an abort, rewinds and returns false.
  const auto commit = [&]() -> bool {
    if (!producer.inTransaction()) return true;
    journal.flush([&](std::int32_t partition, const std::string& key, const std::string* value) {
      if (!producer.send(store.topic(), partition, &key, value))
        throw std::runtime_error("a state record of " + std::to_string(value->size()) +
                                 " bytes is larger than the producer accepts (message.max.bytes)");
    });
    partition_list offsets;
    applied.fill(offsets, topic);
    if (producer.commit(offsets.items(), consumer_of_handlers->client()) ==
        transactional_producer::commit_outcome::committed) {
      for (const RdKafka::TopicPartition* offset : offsets.items()) rewind_to[offset->partition()] = offset->offset();
      applied.clear();
      counts.settle();
      aborts_in_a_row = 0;
      return true;
    }
    std::cerr << "collector: transaction aborted (" << terminal_text(producer.lastAbortReason())
              << "); going back to the last commit" << std::endl;
    if (++aborts_in_a_row > abort_limit)
      throw std::runtime_error("giving up after " + std::to_string(abort_limit) +
                               " transactions aborted in a row; the last one: " + producer.lastAbortReason());
    rewind();
    return false;
  };

  group_rebalance rebalance({
      .revoking =
          [&](const std::vector<std::int32_t>& partitions, bool lost, bool) {
            for (const std::int32_t partition : partitions) owned.erase(partition);
            if (failed) {
              producer.abort();
            } else if (lost) {
              // Another member may own them already: what this transaction did
              // for them must not count, nor what it did for the others.
              producer.abort();
              rewind();
            } else {
              // Before the next owner reads the state, everything done for
              // these partitions is committed.
              commit();
            }
            std::size_t dropped = 0;
            for (const std::int32_t partition : partitions) {
              dropped += processors.drop(partition);
              journal.dropPartition(partition);
              applied.forget(partition);
              rewind_to.erase(partition);
            }
            std::cerr << "collector: gave up partition" << (partitions.size() == 1 ? " " : "s ")
                      << partition_numbers(partitions) << " of topic " << quoted_terminal_text(topic) << ": " << dropped
                      << " open cascades left to their next owner" << std::endl;
          },
      .assigning =
          [&](std::vector<RdKafka::TopicPartition*>& partitions) {
            std::vector<std::int32_t> numbers;
            for (const RdKafka::TopicPartition* partition : partitions) numbers.push_back(partition->partition());
            // A long restore must not leave the open transaction to time out.
            if (!failed) commit();
            // The state first: the consumer then starts from the offsets that
            // were committed with it.
            restore(numbers);
            for (const std::int32_t partition : numbers) {
              owned.insert(partition);
              rewind_to.erase(partition);
            }
          },
  });

  tweetConsumer consumer(consumer_configuration(config, processing), topic, &rebalance, &status.events());
  consumer_of_handlers = &consumer;
  skip_reporter skips(std::cerr);

  try {
    consumer.subscribeTopic();
    Tweet event;
    std::string cascade_id;
    auto next_commit = std::chrono::steady_clock::now() + processing.commit_interval;
    while (!stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(next_commit - now),
                                   std::chrono::milliseconds(0), collector_poll_timeout);
      const MessagePtr message = consumer.poll(wait);
      rebalance.rethrowPending();
      if (message->err() == RdKafka::ERR_NO_ERROR && owned.count(message->partition()) != 0) {
        const std::int32_t partition = message->partition();
        producer.begin();
        rewind_to.try_emplace(partition, message->offset());
        ++counts.pending().events_read;
        if (decode_input(*message, event, cascade_id, skips))
          processors.of(partition, static_cast<std::int32_t>(event.source)).process(event, cascade_id);
        else
          ++counts.pending().skipped;
        applied.applied(partition, message->offset());
      }
      status.tick(processors.openCascades(), rebalance.assigned());
      if (std::chrono::steady_clock::now() >= next_commit) {
        commit();
        next_commit = std::chrono::steady_clock::now() + processing.commit_interval;
      }
    }
  } catch (...) {
    failed = true;
    skips.finish();
    const exit_deadline deadline(processing.close_timeout, "aborting the transaction and closing the consumer");
    try {
      producer.abort();
    } catch (const std::exception&) {
      // A fenced or failed producer has nothing to abort; the error that got
      // us here is the one to report.
    }
    try {
      consumer.close();
    } catch (const std::exception& error) {
      std::cerr << "collector: " << terminal_text(error.what()) << std::endl;
    }
    throw;
  }

  skips.finish();
  const exit_deadline deadline(processing.close_timeout, "committing the last transaction and closing the consumer");
  if (!commit()) {
    failed = true;
    try {
      consumer.close();
    } catch (const kafka_error&) {
      // The abort is the failure to report.
    }
    throw std::runtime_error("stopping: the last transaction was aborted (" + producer.lastAbortReason() + ")");
  }
  consumer.close();
  // What failed while the partitions were given up on the way out.
  rebalance.rethrowPending();
}

}  // namespace virelle
