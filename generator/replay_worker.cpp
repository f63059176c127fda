#include "generator/replay_worker.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "generator/cascade.hpp"
#include "generator/event_text.hpp"
#include "generator/kafka_producer.hpp"
#include "generator/record_context.hpp"
#include "generator/replay_wait.hpp"
#include "generator/scheduler.hpp"
#include "generator/tweet_parser.hpp"
#include "generator/worker_partitioner.hpp"
#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"
#include "orvex/partition.hpp"
#include "orvex/tabular.hpp"

namespace virelle {
namespace {

// Marks the worker as ended in the progress, however it ends.
class WorkerDone {
 public:
  WorkerDone(ReplayProgress& progress, std::uint32_t worker) : progress_(progress), worker_(worker) {}
  WorkerDone(const WorkerDone&) = delete;
  WorkerDone& operator=(const WorkerDone&) = delete;
  ~WorkerDone() { progress_.worker_done(worker_); }

 private:
  ReplayProgress& progress_;
  std::uint32_t worker_;
};

}  // namespace

ReplayWorker::ReplayWorker(std::uint32_t index, RandomEngine& engine, const Params& params,
                           const std::vector<std::uint32_t>& index_table, ReplayShared& shared)
    : index_(index), engine_(engine), params_(params), index_table_(index_table), shared_(shared) {}

void ReplayWorker::operator()() const {
  const WorkerDone done(shared_.progress, index_);
  // The client queues at most 20000 messages (its default is 100000): at full speed the worker fills the queue
  // whatever its size, so the bound is the producer's memory (some 7 MB instead of about 35 MB). Two full batches
  // (batch.num.messages, 10000) still fit, and the replay runs as fast as with the default.
  // Idempotence (which implies acks=all) lets the client retry a send without reordering the partition or storing
  // a message twice: the collector judges cascades by the order of each source's events.
  const kafka::Configuration configuration{{"metadata.broker.list", params_.kafka_brokers},
                                           {"log.connection.close", false},
                                           {"queue.buffering.max.messages", "20000"},
                                           {"enable.idempotence", true}};
  WorkerPartitioner partitioner(index_);
  kafka::MessageBuilder message(params_.kafka_topic);
  kafka::Producer producer(configuration, kafka::ProducerHooks{.client_events = &shared_.client_log,
                                                               .partitioner = &partitioner,
                                                               .delivered_total = &shared_.progress.delivered,
                                                               .produced_total = &shared_.progress.produced,
                                                               .failed_total = &shared_.progress.failed});

  // The worker's own data access: its datasets open the index files that main checked or wrote, and every
  // cascade's tweet range reads through the worker's tweets cache. Errors met reading a record name it.
  const auto tweets =
      orvex::make_indexed_dataset(tweet_parser(params_), params_.tweets_path, params_.tweets_index_path);
  auto tweets_cache = orvex::cache(named_begin(tweets), named_end(tweets), params_.tweets_cache_page_size,
                                   params_.tweets_cache_nb_pages);
  const auto cascades = orvex::make_indexed_dataset(cascade_parser(tweets_cache.begin()), params_.cascades_path,
                                                    params_.cascades_index_path);
  auto cascades_cache = orvex::cache(named_begin(cascades), named_end(cascades), params_.cascades_cache_page_size,
                                     params_.cascades_cache_nb_pages);
  const auto view = orvex::custom(cascades_cache.begin(), index_table_.begin(), index_table_.end());
  const orvex::partition::KFold folds(view.begin(), view.end(), params_.number_of_threads);

  const std::stop_token stop = shared_.stop.get_token();
  CascadeTally cascades_tally(shared_.progress);
  const auto publish_counts = [&] {
    producer.publish_counts();
    cascades_tally.publish();
  };
  WaitServingDeliveries wait(producer, stop, &shared_.progress.marks(index_), publish_counts);
  using TweetIt = decltype(tweets_cache.begin());
  auto replay = scheduler<TweetIt>(params_, folds.begin(index_), folds.end(index_), engine_, std::ref(wait));

  // Gives the broker a bounded time to take what was produced before a stop or an error; never throws. A delivery
  // that fails meanwhile ends the wait of every worker.
  const auto deliver_before_stopping = [&] {
    shared_.progress.dropped.fetch_add(producer.deliver_within(shared_.stop_delivery_limit, &shared_.give_up),
                                       std::memory_order_relaxed);
    if (!producer.delivery_failure().empty()) shared_.give_up = true;
  };

  message.key(std::to_string(index_));
  // The payload is rendered straight into the message's storage, which is reused: after the first events,
  // rendering allocates nothing, and the client's copy is the only one.
  std::string& payload = message.payload_text();
  // The shared totals are brought up to date once per this many events, and whenever the worker sleeps.
  constexpr unsigned events_per_publication = 256;
  unsigned events_unpublished = 0;
  try {
    try {
      for (;;) {
        const auto event = ++replay;
        shared_.progress.worker_at(index_, replay.simulated_elapsed());
        payload.clear();
        append_event_text(payload, event);
        // Nothing is produced once the stop is requested, also while the client's queue is full. The producer
        // counts what it takes.
        if (stop.stop_requested() || !producer.produce(message, stop)) throw replay_stopped{};
        if (event.first) cascades_tally.begun();
        cascades_tally.finished(replay.finished_cascades());
        if (++events_unpublished == events_per_publication) {
          events_unpublished = 0;
          publish_counts();
        }
      }
    } catch (const end_of_simulation&) {
      // the normal end of the replay
    }
    // Every message delivered, or a failure (thrown) or a stop.
    if (!producer.flush(stop)) throw replay_stopped{};
  } catch (const replay_stopped&) {
    deliver_before_stopping();
    return;
  } catch (...) {
    // The other workers stop now, not once this one has delivered what it produced before the error; the error
    // itself is what the caller gets. After a failed delivery, none of them waits for its queue either.
    if (!producer.delivery_failure().empty()) shared_.give_up = true;
    shared_.stop.request_stop();
    deliver_before_stopping();
    throw;
  }
}

void run_replay_workers(const Params& params, const std::vector<std::uint32_t>& index_table, RandomEngine& engine,
                        ReplayShared& shared, std::chrono::milliseconds tick_interval,
                        const std::function<void()>& tick) {
  const std::uint32_t count = params.number_of_threads;

  std::vector<RandomEngine> engines;
  engines.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) engines.emplace_back(engine());

  std::vector<std::exception_ptr> failures(count);
  std::mutex mutex;
  std::condition_variable ended;
  std::uint32_t running = count;
  {
    // jthread joins on destruction, so no thread is left running if starting a later one throws.
    std::vector<std::jthread> workers;
    workers.reserve(count);
    try {
      for (std::uint32_t i = 0; i < count; ++i) {
        workers.emplace_back([&, i] {
          try {
            ReplayWorker(i, engines[i], params, index_table, shared)();
          } catch (...) {
            failures[i] = std::current_exception();
            shared.stop.request_stop();
          }
          const std::scoped_lock lock(mutex);
          --running;
          ended.notify_all();
        });
      }
    } catch (...) {
      shared.stop.request_stop();
      throw;
    }
    std::unique_lock lock(mutex);
    const bool ticking = tick_interval > std::chrono::milliseconds::zero() && tick;
    auto next_tick = std::chrono::steady_clock::now() + tick_interval;
    while (running > 0) {
      if (!ticking) {
        ended.wait(lock, [&] { return running == 0; });
      } else if (!ended.wait_until(lock, next_tick, [&] { return running == 0; })) {
        lock.unlock();
        tick();
        lock.lock();
        next_tick += tick_interval;
      }
    }
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace virelle
