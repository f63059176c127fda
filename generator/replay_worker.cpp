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
  // A message waits up to 20 ms (the client's default is 5) for others to share its request: at full speed the
  // requests then fill up to batch.size instead of leaving every 5 ms, which took a tenth or more off the
  // producing process's time. A paced event reaches the broker up to 20 ms after it was due; its timestamp is
  // still the moment it was produced, and the final flush does not wait for the linger.
  const kafka::Configuration configuration{{"metadata.broker.list", params_.kafka_brokers},
                                           {"log.connection.close", false},
                                           {"queue.buffering.max.messages", "20000"},
                                           {"linger.ms", "20"},
                                           {"enable.idempotence", true}};
  WorkerPartitioner partitioner(index_);
  kafka::MessageBatch batch(params_.kafka_topic, std::to_string(index_));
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
  // The events rendered and not handed to the client yet, and the cascades they begin and finish: counted once
  // the client has taken them.
  std::uint64_t batch_begun = 0;
  std::uint64_t batch_finished = 0;
  // Hands the rendered events to the client. Nothing is produced once the stop is requested, also while the
  // client's queue is full: what is rendered then is dropped.
  const auto send_batch = [&] {
    // The client's partitioner places the first messages; once it has, the batch names the partition it chose.
    batch.set_partition(partitioner.partition());
    if (stop.stop_requested() || !producer.produce(batch, stop)) throw replay_stopped{};
    cascades_tally.begun(batch_begun);
    batch_begun = 0;
    cascades_tally.finished(batch_finished);
    producer.publish_counts();
    cascades_tally.publish();
  };
  // A worker about to sleep first hands over what it rendered: no event waits for a later one to be sent.
  WaitServingDeliveries wait(producer, stop, &shared_.progress.marks(index_), send_batch);
  using TweetIt = decltype(tweets_cache.begin());
  auto replay = scheduler<TweetIt>(params_, folds.begin(index_), folds.end(index_), engine_, std::ref(wait));

  // Gives the broker a bounded time to take what was produced before a stop or an error; never throws. A delivery
  // that fails meanwhile ends the wait of every worker.
  const auto deliver_before_stopping = [&] {
    shared_.progress.dropped.fetch_add(producer.deliver_within(shared_.stop_delivery_limit, &shared_.give_up),
                                       std::memory_order_relaxed);
    if (!producer.delivery_failure().empty()) shared_.give_up = true;
  };

  // Events due one after another without a wait are handed to the client this many at a time, rendered straight
  // into the batch's storage (which is reused, so rendering allocates nothing after the first events, and the
  // client's copy is the only one).
  constexpr std::size_t events_per_batch = 256;
  std::string& payload = batch.payload_text();
  try {
    try {
      for (;;) {
        const auto event = ++replay;
        shared_.progress.worker_at(index_, replay.simulated_elapsed());
        append_event_text(payload, event);
        batch.end_message();
        if (event.first) ++batch_begun;
        batch_finished = replay.finished_cascades();
        if (batch.size() == events_per_batch) send_batch();
      }
    } catch (const end_of_simulation&) {
      // the normal end of the replay
    }
    send_batch();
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
