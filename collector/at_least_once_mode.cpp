// The at-least-once mode: the design's processing, with offsets committed only
// for events that are applied and whose results are delivered, and state kept
// for partitions that stay with this member.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "async_result_producer.hpp"
#include "client_options.hpp"
#include "collector_modes.hpp"
#include "exit_deadline.hpp"
#include "group_rebalance.hpp"
#include "input_message.hpp"
#include "partition_offsets.hpp"
#include "processor_table.hpp"
#include "skip_reporter.hpp"
#include "stop_signal.hpp"
#include "text/terminal_text.hpp"
#include "virelleConsumer.hpp"
#include "virelleProducer.hpp"
#include "Collector.hpp"

namespace virelle {

std::string partition_numbers(const std::vector<std::int32_t>& partitions) {
  std::string text;
  for (const std::int32_t partition : partitions) {
    if (!text.empty()) text += ", ";
    text += std::to_string(partition);
  }
  return text;
}

namespace {

// How often the applied offsets are committed while running.
constexpr std::chrono::seconds periodic_commit{5};

}  // namespace

void run_at_least_once(const params::collector& config, const processing_settings& processing, result_format format,
                       collector_status& status) {
  work_counts& counts = status.counts();
  // One client for both output topics; a result counts once it is delivered.
  async_result_producer results(producer_configuration(config, processing), &counts.pending(),
                                {.flush_each_result = processing.flush_each_result});
  serie_Producer serie_producer(config.topic.out_series, results, format);
  size_Producer size_producer(config.topic.out_properties, results, format);
  processor_table processors(serie_producer, size_producer, config, nullptr, &counts.pending());
  applied_offsets applied;
  // Eager protocol only: partitions revoked whose state waits for the next
  // assignment, kept if they come back.
  std::set<std::int32_t> awaiting_assignment;
  const std::string& topic = config.topic.in;
  tweetConsumer* consumer_of_handlers = nullptr;

  const auto drop = [&](const std::vector<std::int32_t>& partitions) {
    std::size_t dropped = 0;
    for (const std::int32_t partition : partitions) {
      dropped += processors.drop(partition);
      applied.forget(partition);
    }
    std::cerr << "collector: gave up partition" << (partitions.size() == 1 ? " " : "s ")
              << partition_numbers(partitions) << " of topic " << quoted_terminal_text(topic) << ": " << dropped
              << " open cascades dropped" << std::endl;
  };

  group_rebalance rebalance({
      .revoking =
          [&](const std::vector<std::int32_t>& partitions, bool lost, bool cooperative) {
            if (!lost) {
              // Throws, and nothing is committed, when a result was not
              // delivered: the next owner applies its event again.
              results.flush_and_check();
              partition_list offsets;
              applied.fill(offsets, topic, partitions);
              try {
                consumer_of_handlers->commitSync(offsets.items());
              } catch (const kafka_error& error) {
                // The next owner starts from the previous commit: some events
                // are applied again there. Nothing else can be done now.
                std::cerr << "collector: " << terminal_text(error.what()) << " (before giving up partitions "
                          << partition_numbers(partitions) << ")" << std::endl;
              }
            }
            if (cooperative || lost) {
              drop(partitions);
            } else {
              awaiting_assignment.insert(partitions.begin(), partitions.end());
            }
          },
      .assigning =
          [&](std::vector<RdKafka::TopicPartition*>& partitions) {
            for (RdKafka::TopicPartition* partition : partitions) {
              // Back with this member: resume right after the last applied
              // event, whatever the group committed.
              if (awaiting_assignment.erase(partition->partition()) == 0) continue;
              if (const auto next = applied.nextOf(partition->partition())) partition->set_offset(*next);
            }
            if (!awaiting_assignment.empty()) {
              drop({awaiting_assignment.begin(), awaiting_assignment.end()});
              awaiting_assignment.clear();
            }
          },
  });

  tweetConsumer consumer(consumer_configuration(config, processing), topic, &rebalance, &status.events());
  consumer_of_handlers = &consumer;
  skip_reporter skips(std::cerr);

  const auto close_within_bound = [&](const char* what) {
    const exit_deadline deadline(processing.close_timeout, what);
    consumer.close();
  };

  try {
    consumer.subscribeTopic();
    Tweet event;
    std::string cascade_id;
    auto next_commit = std::chrono::steady_clock::now() + periodic_commit;
    while (!stop_requested()) {
      const MessagePtr message = consumer.poll(collector_poll_timeout);
      rebalance.rethrowPending();
      if (message->err() == RdKafka::ERR_NO_ERROR && rebalance.assigned().count(message->partition()) != 0) {
        ++counts.pending().events_read;
        if (decode_input(*message, event, cascade_id, skips)) {
          processors.of(message->partition(), static_cast<std::int32_t>(event.source)).process(event, cascade_id);
        } else {
          ++counts.pending().skipped;
        }
        applied.applied(message->partition(), message->offset());
      }
      // A failed delivery stops the collector here, before any later commit.
      results.serve();
      counts.settle();  // with the results delivered so far
      status.tick(processors.openCascades(), rebalance.assigned());
      if (std::chrono::steady_clock::now() >= next_commit) {
        results.flush_and_check();
        partition_list offsets;
        applied.fill(offsets, topic);
        consumer.commitAsync(offsets.items());
        next_commit = std::chrono::steady_clock::now() + periodic_commit;
      }
    }
  } catch (...) {
    counts.settle();  // what was delivered before the error
    skips.finish();
    try {
      close_within_bound("closing the consumer after an error");
    } catch (const std::exception& error) {
      std::cerr << "collector: " << terminal_text(error.what()) << std::endl;
    }
    throw;
  }

  skips.finish();
  const exit_deadline deadline(processing.close_timeout,
                               "delivering the last results, committing the offsets and closing the consumer");
  partition_list offsets;
  applied.fill(offsets, topic);
  try {
    results.flush_and_check();
    counts.settle();
    consumer.commitSync(offsets.items());
  } catch (const kafka_error& error) {
    counts.settle();
    try {
      consumer.close();
    } catch (const kafka_error&) {
      // The commit's failure is the one to report.
    }
    throw std::runtime_error(std::string("stopping: ") + error.what());
  }
  consumer.close();
  // What failed while the partitions were given up on the way out.
  rebalance.rethrowPending();
}

}  // namespace virelle
