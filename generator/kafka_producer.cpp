#include "generator/kafka_producer.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace virelle::kafka {

namespace {

[[noreturn]] void throw_client_error(std::string_view operation, std::string_view client_text) {
  throw std::runtime_error(std::string(operation) + " failed: " + std::string(client_text));
}

// How long one wait for the client lasts while a full queue drains or a flush completes. Short enough to notice a
// failed delivery promptly; the waits repeat until the work is done.
constexpr std::chrono::milliseconds client_wait_step{100};

// Delivery reports are served once per this many messages: serving them after every message (a lock and a clock
// read inside the client each time) cost a tenth of a replay worker's time, and the reports only need to be
// served often enough to notice a failure early and to let the client free the delivered messages.
constexpr unsigned messages_per_poll = 256;

}  // namespace

void check(RdKafka::ErrorCode code, std::string_view operation) {
  if (code != RdKafka::ERR_NO_ERROR) throw_client_error(operation, RdKafka::err2str(code));
}

ConfigurationOption::ConfigurationOption(std::string name, std::string value)
    : name(std::move(name)), value(std::move(value)) {}

ConfigurationOption::ConfigurationOption(std::string name, const char* value)
    : ConfigurationOption(std::move(name), std::string(value)) {}

ConfigurationOption::ConfigurationOption(std::string name, bool value)
    : ConfigurationOption(std::move(name), std::string(value ? "true" : "false")) {}

Configuration::Configuration(std::initializer_list<ConfigurationOption> options) : options_(options) {}

std::string Configuration::value(std::string_view name) const {
  std::string found;
  for (const auto& option : options_) {
    if (option.name == name) found = option.value;
  }
  return found;
}

MessageBuilder::MessageBuilder(std::string topic) : topic_(std::move(topic)) {}

MessageBuilder& MessageBuilder::key(std::string_view key) {
  key_.assign(key);
  return *this;
}

MessageBuilder& MessageBuilder::payload(std::string_view payload) {
  payload_.assign(payload);
  return *this;
}

MessageBatch::MessageBatch(std::string topic, std::string key) : topic_(std::move(topic)), key_(std::move(key)) {}

void MessageBatch::end_message() { ends_.push_back(text_.size()); }

void MessageBatch::clear() noexcept {
  text_.clear();
  ends_.clear();
}

std::string_view MessageBatch::payload(std::size_t i) const noexcept {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

// Called by librdkafka from poll()/flush() on the producing thread, once per message. It must not throw into the
// client, so it only records the outcome; the producer throws afterwards.
class Producer::DeliveryReport : public RdKafka::DeliveryReportCb {
 public:
  DeliveryReport(std::string brokers, std::atomic<std::uint64_t>* delivered_total,
                 std::atomic<std::uint64_t>* failed_total)
      : brokers_(std::move(brokers)), delivered_total_(delivered_total), failed_total_(failed_total) {}

  void dr_cb(RdKafka::Message& message) override {
    if (message.err() == RdKafka::ERR_NO_ERROR) {
      ++delivered_;
    } else if (message.err() != RdKafka::ERR__PURGE_QUEUE && message.err() != RdKafka::ERR__PURGE_INFLIGHT) {
      // A message dropped on purpose (deliver_within) did not fail.
      if (failed_total_ != nullptr) failed_total_->fetch_add(1, std::memory_order_relaxed);
      if (!failure_.empty()) return;
      failure_ = "Delivery to topic \"" + message.topic_name() + "\" on brokers " + brokers_ + " failed: " +
                 message.errstr();
    }
  }

  // Adds the acknowledgements counted since the last call to the shared total.
  void publish() noexcept {
    if (delivered_total_ == nullptr || delivered_ == published_) return;
    delivered_total_->fetch_add(delivered_ - published_, std::memory_order_relaxed);
    published_ = delivered_;
  }

  std::uint64_t delivered() const noexcept { return delivered_; }
  const std::string& failure() const noexcept { return failure_; }

 private:
  std::string brokers_;
  std::atomic<std::uint64_t>* delivered_total_;
  std::atomic<std::uint64_t>* failed_total_;
  std::uint64_t delivered_ = 0;
  std::uint64_t published_ = 0;  // the part of delivered_ already added to *delivered_total_
  std::string failure_;  // empty while every report so far was a success
};

namespace {

std::string broker_list(const Configuration& configuration) {
  std::string brokers = configuration.value("metadata.broker.list");
  if (brokers.empty()) brokers = configuration.value("bootstrap.servers");
  return brokers.empty() ? "(none configured)" : brokers;
}

}  // namespace

Producer::Producer(const Configuration& configuration, ProducerHooks hooks)
    : hooks_(hooks), reports_(std::make_unique<DeliveryReport>(broker_list(configuration), hooks.delivered_total,
                                                                          hooks.failed_total)) {
  std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::string error;
  for (const auto& option : configuration.options()) {
    if (conf->set(option.name, option.value, error) != RdKafka::Conf::CONF_OK)
      throw_client_error("Setting client option \"" + option.name + "\" to \"" + option.value + "\"", error);
  }
  // The callback object stays ours (reports_); the configuration only keeps a pointer to it.
  if (conf->set("dr_cb", reports_.get(), error) != RdKafka::Conf::CONF_OK)
    throw_client_error("Setting the delivery report callback", error);
  if (hooks_.client_events != nullptr && conf->set("event_cb", hooks_.client_events, error) != RdKafka::Conf::CONF_OK)
    throw_client_error("Setting the client event callback", error);
  std::string queue_limit;
  if (conf->get("queue.buffering.max.messages", queue_limit) == RdKafka::Conf::CONF_OK)
    queue_limit_ = static_cast<std::size_t>(std::stoull(queue_limit));
  // create() copies the configuration, so `conf` is released at the end of this scope.
  handle_.reset(RdKafka::Producer::create(conf.get(), error));
  if (!handle_) throw_client_error("Creating the producer", error);
}

Producer::~Producer() {
  // The topic handles go before the client's handle, whose destruction may still report deliveries.
  last_topic_ = nullptr;
  topics_.clear();
  handle_.reset();
  publish_counts();
}

RdKafka::Topic& Producer::topic(const std::string& name) {
  if (last_topic_ != nullptr && *last_topic_name_ == name) return *last_topic_;
  auto known = topics_.find(name);
  if (known == topics_.end()) {
    std::string error;
    std::unique_ptr<RdKafka::Conf> conf;
    if (hooks_.partitioner != nullptr) {
      conf.reset(RdKafka::Conf::create(RdKafka::Conf::CONF_TOPIC));
      // The configuration only keeps a pointer to the partitioner, which the hooks' owner keeps alive.
      if (conf->set("partitioner_cb", hooks_.partitioner, error) != RdKafka::Conf::CONF_OK)
        throw_client_error("Setting the partitioner of topic \"" + name + "\"", error);
    }
    // create() copies the topic configuration.
    std::unique_ptr<RdKafka::Topic> created(RdKafka::Topic::create(handle_.get(), name, conf.get(), error));
    if (!created) throw_client_error("Producing to topic \"" + name + "\"", error);
    known = topics_.emplace(name, std::move(created)).first;
  }
  last_topic_name_ = &known->first;
  last_topic_ = known->second.get();
  return *last_topic_;
}

bool Producer::produce(const MessageBuilder& message, const std::stop_token& stop) {
  RdKafka::Topic& target = topic(message.topic());
  // RK_MSG_COPY: librdkafka copies payload and key before produce() returns, so it never writes through the
  // pointer despite the non-const parameter.
  auto* payload = const_cast<char*>(message.payload().data());
  for (;;) {
    const auto code = handle_->produce(&target, RdKafka::Topic::PARTITION_UA, RdKafka::Producer::RK_MSG_COPY,
                                       payload, message.payload().size(), message.key().data(),
                                       message.key().size(), nullptr);
    if (code == RdKafka::ERR_NO_ERROR) break;
    if (code != RdKafka::ERR__QUEUE_FULL) throw_produce_error(code, message.topic());
    // Normal under a fast replay: wait for deliveries to make room, then offer the same message again.
    if (stop.stop_requested()) return false;
    poll(client_wait_step);
  }
  ++produced_unpublished_;
  // Serve delivery reports as we go, so that a failed delivery ends the replay early rather than at the end.
  if (++produced_since_poll_ >= messages_per_poll) {
    produced_since_poll_ = 0;
    poll(std::chrono::milliseconds{0});
  }
  return true;
}

std::size_t Producer::queue_room() const {
  const auto held = static_cast<std::size_t>(std::max(handle_->outq_len(), 0));
  return held < queue_limit_ ? queue_limit_ - held : 0;
}

bool Producer::produce(MessageBatch& batch, const std::stop_token& stop) {
  if (batch.empty()) return true;
  RdKafka::Topic& target = topic(batch.topic());
  const std::size_t count = batch.size();
  batch_messages_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view payload = batch.payload(i);
    auto& message = batch_messages_[i];
    message = rd_kafka_message_t{};
    // RD_KAFKA_MSG_F_COPY: the client copies payload and key before returning and never writes through them.
    message.payload = const_cast<char*>(payload.data());
    message.len = payload.size();
    message.key = const_cast<char*>(batch.key().data());
    message.key_len = batch.key().size();
  }
  // The client refuses the rest of a batch once its queue is full; offering no more than the room it has keeps that
  // from happening but for its limit in bytes. Refused messages are offered again, in order, once deliveries have
  // made room.
  std::size_t queued = 0;
  bool stopped = false;
  while (queued < count) {
    const std::size_t room = std::min(queue_room(), count - queued);
    if (room > 0) {
      rd_kafka_message_t* offered = batch_messages_.data() + queued;
      const int accepted = rd_kafka_produce_batch(target.c_ptr(), batch.partition(), RD_KAFKA_MSG_F_COPY,
                                                  offered, static_cast<int>(room));
      produced_unpublished_ += static_cast<std::uint64_t>(accepted);
      produced_since_poll_ += static_cast<unsigned>(accepted);
      std::size_t first_refused = 0;
      while (first_refused < room && offered[first_refused].err == RD_KAFKA_RESP_ERR_NO_ERROR) ++first_refused;
      queued += first_refused;
      if (first_refused < room) {
        const auto code = static_cast<RdKafka::ErrorCode>(offered[first_refused].err);
        if (code != RdKafka::ERR__QUEUE_FULL) throw_produce_error(code, batch.topic());
        // A full queue refuses every later message too; one taken after a refused one would be out of order.
        if (static_cast<std::size_t>(accepted) != first_refused)
          throw std::logic_error("Producing to topic \"" + batch.topic() +
                                 "\": the client took messages after one it refused for a full queue");
      }
      if (queued == count) break;
    }
    // Normal under a fast replay: wait for deliveries to make room.
    if (stop.stop_requested()) {
      stopped = true;
      break;
    }
    poll(client_wait_step);
  }
  batch.clear();
  // Serve delivery reports as we go, so that a failed delivery ends the replay early rather than at the end.
  if (produced_since_poll_ >= messages_per_poll) {
    produced_since_poll_ = 0;
    poll(std::chrono::milliseconds{0});
  }
  return !stopped;
}

void Producer::throw_produce_error(RdKafka::ErrorCode code, const std::string& topic_name) const {
  if (code == RdKafka::ERR__FATAL) {
    // The client gave up for good (for instance the broker broke the idempotent producer's sequence); its own
    // text says why.
    std::string reason;
    handle_->fatal_error(reason);
    throw_client_error("Producing to topic \"" + topic_name + "\"", "fatal client error: " + reason);
  }
  throw_client_error("Producing to topic \"" + topic_name + "\"", RdKafka::err2str(code));
}

void Producer::publish_counts() noexcept {
  if (hooks_.produced_total != nullptr && produced_unpublished_ > 0)
    hooks_.produced_total->fetch_add(produced_unpublished_, std::memory_order_relaxed);
  produced_unpublished_ = 0;
  reports_->publish();
}

void Producer::serve_reports(std::chrono::milliseconds timeout) {
  handle_->poll(static_cast<int>(timeout.count()));
  publish_counts();
}

RdKafka::ErrorCode Producer::serve_reports_until_flushed(std::chrono::milliseconds timeout) {
  const auto code = handle_->flush(static_cast<int>(timeout.count()));
  publish_counts();
  return code;
}

void Producer::poll(std::chrono::milliseconds timeout) {
  serve_reports(timeout);
  throw_if_delivery_failed();
}

void Producer::flush() { flush(std::stop_token{}); }

bool Producer::flush(const std::stop_token& stop) {
  // outq_len() counts every message whose delivery report has not been served yet. Each message either arrives or
  // times out, so the loop ends.
  while (handle_->outq_len() > 0) {
    if (stop.stop_requested()) return false;
    const auto code = serve_reports_until_flushed(client_wait_step);
    throw_if_delivery_failed();
    if (code != RdKafka::ERR__TIMED_OUT) check(code, "Flushing the producer");
  }
  throw_if_delivery_failed();
  return true;
}

std::uint64_t Producer::deliver_within(std::chrono::milliseconds limit, const std::atomic<bool>* give_up) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (handle_->outq_len() > 0 && reports_->failure().empty() && (give_up == nullptr || !give_up->load())) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    serve_reports_until_flushed(std::min(left, client_wait_step));
  }
  const auto left = static_cast<std::uint64_t>(std::max(handle_->outq_len(), 0));
  if (left > 0) {
    // Dropping them now keeps the destructor from waiting for requests still in flight; serving their (failed)
    // delivery reports leaves the client nothing to warn about when it is destroyed.
    handle_->purge(RdKafka::Producer::PURGE_QUEUE | RdKafka::Producer::PURGE_INFLIGHT);
    serve_reports(std::chrono::milliseconds{0});
  }
  publish_counts();
  return left;
}

const std::string& Producer::delivery_failure() const noexcept { return reports_->failure(); }

std::uint64_t Producer::delivered() const noexcept { return reports_->delivered(); }

void Producer::throw_if_delivery_failed() const {
  if (!reports_->failure().empty()) throw std::runtime_error(reports_->failure());
}

}  // namespace virelle::kafka
