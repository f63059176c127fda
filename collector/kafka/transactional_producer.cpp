/*
 * Drives one Kafka transaction at a time: begin() opens it, send() puts messages into it, commit()
 * adds the consumer's offsets and closes it. Small messages gather in a lane per topic and reach
 * the client in batches; a larger one first empties its lane and then goes alone, so a topic's
 * messages are handed over in the order sent. A message that cannot join sets failed, and the next
 * commit() then aborts. Sizes the broker refused come back through delivery reports and make
 * send() turn down later messages. initTransactions() must succeed before the first begin().
 */
#include "kafka/transactional_producer.hpp"

#include <functional>
#include <thread>

namespace virelle {

namespace {

using ErrorPtr = std::unique_ptr<RdKafka::Error>;

// These codes end this producer's use of its transactional id, so fail() treats them like fatal
// errors even when the client does not flag them as such.
bool is_fencing(const RdKafka::Error& error) {
  const auto code = error.code();
  return code == RdKafka::ERR__FENCED || code == RdKafka::ERR_PRODUCER_FENCED ||
         code == RdKafka::ERR_INVALID_PRODUCER_EPOCH || code == RdKafka::ERR_TRANSACTIONAL_ID_AUTHORIZATION_FAILED;
}

}  // namespace

transactional_producer::transactional_producer(const Configuration& configuration, std::chrono::milliseconds timeout_)
    : timeout(timeout_) {
  const ConfPtr conf = make_conf(configuration, &reports);
  std::string errstr;
  // The client copies the configuration; `conf` stays ours.
  producer.reset(RdKafka::Producer::create(conf.get(), errstr));
  check(producer != nullptr, "creating the transactional producer", errstr);
  message_limit = client_message_limit(*producer);
}

// True does not always mean queued: once the open transaction has failed, the message is dropped
// and the caller carries on until commit() aborts. The same state error with no transaction open
// throws.
bool transactional_producer::accepted(RdKafka::ErrorCode produced, const std::string& topic) {
  if (produced == RdKafka::ERR_NO_ERROR) return true;
  if (is_size_refusal(produced)) return false;
  if (produced == RdKafka::ERR__STATE && open) {
    // The transaction has already failed (a message the broker refused,
    // say): nothing more can join it, and commit() will abort it.
    failed = true;
    return true;
  }
  check(produced, "producing a message to topic \"" + topic + "\"");
  return true;
}

void transactional_producer::produce_pending(topic_batches::lane& lane) {
  if (lane.pending.empty()) return;
  lane.pending.produce(
      *lane.handle->c_ptr(),
      // The local queue is full: let deliveries make room.
      [this] { producer->poll(100); },
      [this, &lane](void*, rd_kafka_resp_err_t error, std::size_t) {
        // Gathered messages are far below the client's size limit: a refusal
        // for size cannot come here, and would fail the transaction if it did.
        if (!accepted(static_cast<RdKafka::ErrorCode>(error), lane.topic)) failed = true;
      });
}

void transactional_producer::produce_all_pending() {
  batches.forEach([this](topic_batches::lane& lane) { produce_pending(lane); });
}

// The parameter hides the member of the same name: the wait is the caller's, and zero only serves
// reports already waiting.
void transactional_producer::poll(std::chrono::milliseconds timeout) {
  produce_all_pending();
  producer->poll(static_cast<int>(timeout.count()));
}

void transactional_producer::delivery_reports::dr_cb(RdKafka::Message& message) {
  if (!is_size_refusal(message.err())) return;
  const std::string topic = message.topic_name();
  const auto known = refused_sizes.find(topic);
  // Keeps the minimum: after refusals at 900 and then 700 bytes the entry is 700, and send() turns
  // down values of 700 bytes or more.
  if (known == refused_sizes.end() || message.len() < known->second) refused_sizes[topic] = message.len();
}

void transactional_producer::fail(const std::string& what, const RdKafka::Error& error) {
  const std::string text = error.str();
  if (error.is_fatal() || is_fencing(error)) {
    throw fenced_error(what, text +
                                 " (another collector may have started with the same transactional id; give each "
                                 "collector of a group its own [processing] transactional_id)");
  }
  throw kafka_error(what, text);
}

// The operation runs at least once, and the deadline is looked at only between attempts, so one
// started just before it still has its own full timeout. The raw pointer returned by the operation
// is owned here.
std::unique_ptr<RdKafka::Error> transactional_producer::retry(const std::function<RdKafka::Error*()>& operation) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ErrorPtr error(operation());
    if (!error || !error->is_retriable() || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The caller's deadline bounds the loop, not the member timeout as in retry(); each single call
// still waits at most that timeout.
void transactional_producer::initTransactions(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    ErrorPtr error(producer->init_transactions(static_cast<int>(timeout.count())));
    if (!error) return;
    if (!error->is_retriable() || std::chrono::steady_clock::now() >= until)
      fail("registering the transactional id with the broker", *error);
  }
}

void transactional_producer::begin() {
  if (open) return;
  ErrorPtr error(producer->begin_transaction());
  if (error) fail("beginning a transaction", *error);
  open = true;
}

bool transactional_producer::send(const std::string& topic, std::int32_t partition, const std::string* key,
                                  const std::string* value) {
  const auto refused = reports.refused_sizes.find(topic);
  // Tombstones skip this test, having no value to measure.
  if (value != nullptr && refused != reports.refused_sizes.end() && value->size() >= refused->second) return false;
  topic_batches::lane& lane = batches.of(*producer, topic);
  const std::size_t bytes = (key != nullptr ? key->size() : 0) + (value != nullptr ? value->size() : 0);
  if (fits_batch(bytes, message_limit)) {
    lane.pending.add(partition, key, value, nullptr);
    if (lane.pending.size() >= topic_batches::batch_size) produce_pending(lane);
    return true;
  }
  // Alone, so that a refusal for its size is known at once; after the ones
  // before it.
  produce_pending(lane);
  for (;;) {
    // RK_MSG_COPY: the client copies the bytes, which it only reads; the
    // const_cast merely fits the signature of produce().
    const auto produced = producer->produce(
        lane.handle, partition, RdKafka::Producer::RK_MSG_COPY,
        value != nullptr ? const_cast<char*>(value->data()) : nullptr, value != nullptr ? value->size() : 0,
        key != nullptr ? key->data() : nullptr, key != nullptr ? key->size() : 0, nullptr);
    // The local queue is full: let deliveries make room, then offer it again.
    if (produced == RdKafka::ERR__QUEUE_FULL) producer->poll(100);
    else return accepted(produced, topic);
  }
}

transactional_producer::commit_outcome transactional_producer::commit(
    const std::vector<RdKafka::TopicPartition*>& offsets, RdKafka::KafkaConsumer& consumer) {
  // With no transaction open the offsets are not sent anywhere, although the outcome reads
  // committed.
  if (!open) return commit_outcome::committed;
  // Must come before the test of failed, because handing over the gathered messages can itself set
  // it.
  produce_all_pending();
  if (failed) {
    abort_reason = "a message could not join the failed transaction";
    abort();
    return commit_outcome::aborted;
  }
  ErrorPtr error;
  if (!offsets.empty()) {
    // The group metadata carries the consumer's generation, which lets the broker refuse offsets
    // from a member that has since lost its partitions.
    const std::unique_ptr<RdKafka::ConsumerGroupMetadata> group(consumer.groupMetadata());
    error = retry([&] {
      return producer->send_offsets_to_transaction(offsets, group.get(), static_cast<int>(timeout.count()));
    });
  }
  if (!error) error = retry([&] { return producer->commit_transaction(static_cast<int>(timeout.count())); });
  if (!error) {
    open = false;
    return commit_outcome::committed;
  }
  // Only an error that an abort can cure goes on to the abort below. After any other, open stays
  // true, so a later abort() still tries to close the transaction.
  if (!error->txn_requires_abort() || error->is_fatal()) fail("committing a transaction", *error);
  abort_reason = error->str();
  abort();
  return commit_outcome::aborted;
}

void transactional_producer::abort() {
  // What was gathered belongs to the transaction given up.
  batches.forEach([](topic_batches::lane& lane) { lane.pending.clear(); });
  if (!open) return;
  ErrorPtr error = retry([&] { return producer->abort_transaction(static_cast<int>(timeout.count())); });
  if (error) fail("aborting a transaction", *error);
  open = false;
  // Left set, this would make the next transaction abort at its commit. Both flags keep their
  // values when the abort itself fails.
  failed = false;
}

}  // namespace virelle
