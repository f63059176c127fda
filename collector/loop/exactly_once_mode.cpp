// The exactly-once mode: the processing loop with transactions that carry the
// results, the state changes and the input offsets together.
#include <chrono>

#include "config/client_options.hpp"
#include "loop/collector_modes.hpp"
#include "loop/exactly_once_policy.hpp"
#include "loop/processing_loop.hpp"
#include "virelleProducer.hpp"

namespace virelle {

void run_exactly_once(const params::collector& config, const processing_settings& processing, result_format format,
                      collector_status& status) {
  const std::string& topic = config.topic.in;
  state_store store(config, processing);
  store.prepare(exactly_once_policy::broker_call_timeout);

  transactional_producer producer(producer_configuration(config, processing), exactly_once_policy::broker_call_timeout);
  // Fences a predecessor with the same transactional id and aborts what it
  // left open, so that what it did not commit is done again here.
  producer.initTransactions(std::chrono::minutes(2));
  // Counted as pending until the transaction that carries the work commits.
  work_figures& pending = status.counts().pending();
  serie_Producer serie_producer(config.topic.out_series, producer, format, &pending);
  size_Producer size_producer(config.topic.out_properties, producer, format, &pending);

  state_journal journal(config.times.observation);
  processor_table processors(serie_producer, size_producer, config, &journal, &status.counts().pending());
  partition_book book;
  exactly_once_policy policy({topic, processing, producer, store, journal, processors, book, status});
  group_rebalance rebalance(rebalance_handlers(policy, status));
  tweetConsumer consumer(consumer_configuration(config, processing), topic, &rebalance, &status.events());
  policy.attach(consumer);
  run_processing_loop({consumer, rebalance, policy, processors, book, status, processing.close_timeout});
}

}  // namespace virelle
