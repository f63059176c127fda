#include "generator/replay_worker.hpp"

#include <exception>
#include <string>
#include <thread>

#include "generator/cascade.hpp"
#include "generator/event_text.hpp"
#include "generator/kafka_producer.hpp"
#include "generator/scheduler.hpp"
#include "generator/tweet_parser.hpp"
#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"
#include "orvex/partition.hpp"
#include "orvex/tabular.hpp"

namespace virelle {

ReplayWorker::ReplayWorker(std::uint32_t index, RandomEngine& engine, const Params& params,
                           const std::vector<std::uint32_t>& index_table, std::stop_token stop)
    : index_(index), engine_(engine), params_(params), index_table_(index_table), stop_(std::move(stop)) {}

void ReplayWorker::operator()() const {
  // The client queues at most 20000 messages (its default is 100000): at full speed the worker fills the queue
  // whatever its size, so the bound is the producer's memory (some 7 MB instead of about 35 MB). Two full batches
  // (batch.num.messages, 10000) still fit, and the replay runs as fast as with the default.
  const kafka::Configuration configuration{{"metadata.broker.list", params_.kafka_brokers},
                                           {"log.connection.close", false},
                                           {"queue.buffering.max.messages", "20000"}};
  kafka::MessageBuilder message(params_.kafka_topic);
  kafka::Producer producer(configuration);

  // The worker's own data access: its datasets open the index files that main wrote, and every cascade's tweet
  // range reads through the worker's tweets cache.
  const auto tweets =
      orvex::make_indexed_dataset(tweet_parser(params_), params_.tweets_path, params_.tweets_index_path);
  auto tweets_cache =
      orvex::cache(tweets.begin(), tweets.end(), params_.tweets_cache_page_size, params_.tweets_cache_nb_pages);
  const auto cascades = orvex::make_indexed_dataset(cascade_parser(tweets_cache.begin()), params_.cascades_path,
                                                    params_.cascades_index_path);
  auto cascades_cache = orvex::cache(cascades.begin(), cascades.end(), params_.cascades_cache_page_size,
                                     params_.cascades_cache_nb_pages);
  const auto view = orvex::custom(cascades_cache.begin(), index_table_.begin(), index_table_.end());
  const orvex::partition::KFold folds(view.begin(), view.end(), params_.number_of_threads);

  using TweetIt = decltype(tweets_cache.begin());
  auto replay = scheduler<TweetIt>(params_, folds.begin(index_), folds.end(index_), engine_);

  const std::string key = std::to_string(index_);
  message.key(key);
  std::string payload;  // reused: after the first events, rendering allocates nothing
  try {
    while (!stop_.stop_requested()) {
      const auto event = ++replay;
      payload.clear();
      append_event_text(payload, event);
      producer.produce(message.payload(payload));
    }
  } catch (const end_of_simulation&) {
    // the normal end of the replay
  } catch (...) {
    // Deliver what was produced before the error; the error itself is what the caller gets. A flush failure here
    // is a consequence (or a repeat) of it and is not reported on top.
    try {
      producer.flush();
    } catch (...) {
    }
    throw;
  }
  producer.flush();
}

void run_replay_workers(const Params& params, const std::vector<std::uint32_t>& index_table, RandomEngine& engine) {
  const std::uint32_t count = params.number_of_threads;

  std::vector<RandomEngine> engines;
  engines.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) engines.emplace_back(engine());

  std::vector<std::exception_ptr> failures(count);
  std::stop_source stop;
  {
    // jthread joins on destruction, so no thread is left running if starting a later one throws.
    std::vector<std::jthread> workers;
    workers.reserve(count);
    try {
      for (std::uint32_t i = 0; i < count; ++i) {
        workers.emplace_back([&, i] {
          try {
            ReplayWorker(i, engines[i], params, index_table, stop.get_token())();
          } catch (...) {
            failures[i] = std::current_exception();
            stop.request_stop();
          }
        });
      }
    } catch (...) {
      stop.request_stop();
      throw;
    }
    for (auto& worker : workers) worker.join();
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace virelle
