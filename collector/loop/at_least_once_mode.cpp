// The at-least-once mode: the processing loop with offsets committed only for
// applied events whose results are delivered, and state kept for partitions
// that stay with this member.
#include <cstdint>
#include <string>
#include <vector>

#include "kafka/async_result_producer.hpp"
#include "config/client_options.hpp"
#include "loop/collector_modes.hpp"
#include "loop/at_least_once_policy.hpp"
#include "loop/processing_loop.hpp"
#include "virelleProducer.hpp"

namespace virelle {

std::string partition_numbers(const std::vector<std::int32_t>& partitions) {
  std::string text;
  for (const std::int32_t partition : partitions) {
    if (!text.empty()) text += ", ";
    text += std::to_string(partition);
  }
  return text;
}

void run_at_least_once(const params::collector& config, const processing_settings& processing, result_format format,
                       collector_status& status) {
  work_counts& counts = status.counts();
  // One client for both output topics; a result counts once it is delivered.
  async_result_producer results(producer_configuration(config, processing), &counts.pending(),
                                {.flush_each_result = processing.flush_each_result});
  serie_Producer serie_producer(config.topic.out_series, results, format);
  size_Producer size_producer(config.topic.out_properties, results, format);

  processor_table processors(serie_producer, size_producer, config, nullptr, &counts.pending());
  partition_book book;
  at_least_once_policy policy(config.topic.in, results, processors, book, counts);
  group_rebalance rebalance(rebalance_handlers(policy, status));
  tweetConsumer consumer(consumer_configuration(config, processing), config.topic.in, &rebalance, &status.events());
  policy.attach(consumer);
  run_processing_loop({consumer, rebalance, policy, processors, book, status, processing.close_timeout});
}

}  // namespace virelle
