// The at-least-once mode: the processing loop with offsets committed only for
// applied events whose results are delivered, and state kept for partitions
// that stay with this member.
#include <cstdint>
#include <string>
#include <vector>

#include "client_options.hpp"
#include "collector_modes.hpp"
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
  std::string kind = "out_properties";
  size_Producer size_producer(config, kind, format);
  kind = "out_series";
  serie_Producer serie_producer(config, kind, format);

  processor_table processors(serie_producer, size_producer, config, nullptr, &status.counts().pending());
  partition_book book;
  at_least_once_policy policy(config.topic.in, processors, book, status.counts());
  group_rebalance rebalance(rebalance_handlers(policy));
  tweetConsumer consumer(consumer_configuration(config, processing), config.topic.in, &rebalance, &status.events());
  policy.attach(consumer);
  run_processing_loop({consumer, rebalance, policy, processors, book, status, processing.close_timeout});
}

}  // namespace virelle
