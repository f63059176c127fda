#include "kafka/async_result_producer.hpp"

#include <cstdint>
#include <set>
#include <string_view>

#include "kafka/size_refusal.hpp"

namespace virelle {

namespace {

// A result's serial number as the opaque value its message carries, and back.
void* opaque_of(std::uint64_t serial) noexcept { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(serial)); }
std::uint64_t serial_of(void* opaque) noexcept {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(opaque));
}

}  // namespace

async_result_producer::async_result_producer(const Configuration& configuration, work_figures* delivered_,
                                             options settings_, std::ostream& log_)
    : delivered(delivered_), settings(settings_), log(log_) {
  const ConfPtr conf = make_conf(configuration, this);
  std::string errstr;
  // The client copies the configuration; `conf` stays ours.
  producer.reset(RdKafka::Producer::create(conf.get(), errstr));
  check(producer != nullptr, "creating a producer", errstr);
  message_limit = client_message_limit(*producer);
}

void async_result_producer::open_topic(const std::string& topic) {
  // The client refuses an empty name; a send to it reports that.
  if (!topic.empty()) batches.of(*producer, topic);
}

void async_result_producer::produce_pending(topic_batches::lane& lane) {
  if (lane.pending.empty()) return;
  lane.pending.produce(
      *lane.handle->c_ptr(),
      [this] {
        // Room comes as earlier results are delivered and their reports served.
        producer->poll(100);
        throw_if_failed();
      },
      [this, &lane](void* opaque, rd_kafka_resp_err_t error, std::size_t bytes) {
        const std::optional<result_record> taken = under_way.take(serial_of(opaque));
        if (!taken) return;
        if (is_size_refusal(static_cast<RdKafka::ErrorCode>(error))) refused(lane.topic, taken->cid, bytes, taken->kind);
        else if (!failure)
          failure.emplace("producing a message to topic \"" + lane.topic + "\"", rd_kafka_err2str(error));
      });
}

void async_result_producer::produce_all_pending() {
  batches.forEach([this](topic_batches::lane& lane) { produce_pending(lane); });
}

bool async_result_producer::send(const std::string& topic, const std::string* key, const std::string& payload,
                                 const std::string& cid, result_kind kind, double window) {
  throw_if_failed();
  topic_batches::lane& lane = batches.of(*producer, topic);
  const std::uint64_t serial = under_way.add(result_record{&lane.topic, cid, kind, window});
  const std::size_t bytes = payload.size() + (key != nullptr ? key->size() : 0);
  if (!settings.flush_each_result && fits_batch(bytes, message_limit)) {
    lane.pending.add(RD_KAFKA_PARTITION_UA, key, &payload, opaque_of(serial));
    if (lane.pending.size() >= topic_batches::batch_size) produce_pending(lane);
    return true;
  }
  // Alone, so that a refusal for its size is known at once; after the ones
  // before it.
  produce_pending(lane);
  RdKafka::Topic& handle = *lane.handle;
  for (;;) {
    // RK_MSG_COPY: the client copies the payload, which it only reads; the
    // const_cast merely fits the signature of produce().
    const auto produced = producer->produce(
        &handle, RdKafka::Topic::PARTITION_UA, RdKafka::Producer::RK_MSG_COPY, const_cast<char*>(payload.data()),
        payload.size(), key != nullptr ? key->data() : nullptr, key != nullptr ? key->size() : 0, opaque_of(serial));
    if (produced == RdKafka::ERR_NO_ERROR) break;
    if (produced == RdKafka::ERR__QUEUE_FULL && !failure) {
      // Room comes as earlier results are delivered and their reports served.
      producer->poll(100);
      continue;
    }
    under_way.take(serial);
    throw_if_failed();
    if (is_size_refusal(produced)) {
      refused(topic, cid, payload.size(), kind);
      return false;
    }
    check(produced, "producing a message to topic \"" + topic + "\"");
  }
  if (settings.flush_each_result) flush_and_check();
  return true;
}

void async_result_producer::serve() {
  throw_if_failed();
  produce_all_pending();
  producer->poll(0);
  throw_if_failed();
}

void async_result_producer::flush_and_check() {
  // After a failure nothing may be committed any more: no need to wait.
  throw_if_failed();
  produce_all_pending();
  throw_if_failed();
  const auto flushed = producer->flush(static_cast<int>(settings.flush_timeout.count()));
  // The reports were served inside flush().
  throw_if_failed();
  if (flushed == RdKafka::ERR_NO_ERROR) return;
  std::set<std::string_view> waiting;
  under_way.forEach([&waiting](const result_record& record) { waiting.insert(*record.topic); });
  std::string names;
  for (const std::string_view topic : waiting) {
    names += names.empty() ? "\"" : ", \"";
    names += topic;
    names += '"';
  }
  check(flushed, "flushing the results to topic" + std::string(waiting.size() == 1 ? " " : "s ") + names + " (" +
                     std::to_string(under_way.size()) + " undelivered after " +
                     std::to_string(settings.flush_timeout.count()) + " ms)");
}

std::uint64_t async_result_producer::refusedCount(const std::string& topic) const {
  const auto found = refusals.find(topic);
  return found == refusals.end() ? 0 : found->second;
}

void async_result_producer::dr_cb(RdKafka::Message& message) {
  const std::optional<result_record> taken = under_way.take(serial_of(message.msg_opaque()));
  if (!taken) return;  // every message of this client is a result sent: cannot happen
  const result_record& record = *taken;
  if (message.err() == RdKafka::ERR_NO_ERROR) {
    if (delivered != nullptr) count_published(*delivered, record.kind, record.window);
  } else if (is_size_refusal(message.err())) {
    // The broker's limit: the client accepted the message, the topic did not.
    refused(*record.topic, record.cid, message.len(), record.kind);
  } else if (!failure) {
    failure.emplace("delivering a result to topic \"" + *record.topic + "\" (cascade " + record.cid + ")",
                    message.errstr());
  }
}

void async_result_producer::refused(const std::string& topic, const std::string& cid, std::size_t bytes,
                                    result_kind kind) {
  ++refusals[topic];
  if (delivered != nullptr) ++virelle::refused(*delivered, kind);
  write_size_refusal(log, topic, cid, bytes);
}

void async_result_producer::throw_if_failed() const {
  if (failure) throw *failure;
}

}  // namespace virelle
