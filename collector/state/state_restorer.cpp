#include "state/state_restorer.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "state/state_rebuild.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

namespace {

using MessageCPtr = CPtr<rd_kafka_message_t>;

// Messages taken off the queue at once. The call that takes them waits until
// the batch is full or `batch_wait` has passed, so the wait is short: at the
// end of a partition nothing more comes.
constexpr std::size_t batch_size = 4096;
constexpr std::chrono::milliseconds batch_wait{5};
// A full batch says that more messages are queued already: step() goes on
// taking them, even past its wait, for up to this long, since they cost no
// waiting and the loop that calls it waits between its calls.
constexpr std::chrono::milliseconds drain_limit{50};
// How long adding a partition waits for the leaders of the state topic.
constexpr int leader_lookup_timeout_ms = 2000;

std::string offset_text(std::optional<std::int64_t> offset) {
  return offset ? "offset " + std::to_string(*offset) : "no offset";
}

}  // namespace

Configuration state_reader_options() {
  return {
      {"enable.partition.eof", "true"},
      {"isolation.level", "read_committed"},
      {"enable.auto.commit", "false"},
      {"enable.auto.offset.store", "false"},
      // The reader waits for nothing new: a short fetch wait makes the end
      // of a partition known at once.
      {"fetch.wait.max.ms", "10"},
      // Large fetches, and a prefetch queue that never fills up: a partition
      // whose queue holds queued.min.messages is fetched again only when the
      // fetcher next wakes, up to a second later. A partition's share of a
      // fetch stays at the client's usual 1 MB: the client hands a fetch's
      // messages over only once it has unpacked all of them, so with smaller
      // shares the decoding here starts sooner and overlaps the unpacking of
      // the next.
      {"fetch.max.bytes", "52428800"},
      {"max.partition.fetch.bytes", "1048576"},
      {"queued.min.messages", "10000000"},
      {"queued.max.messages.kbytes", "1048576"},
  };
}

state_restorer::state_restorer(const Configuration& reader_options, std::string topic_, std::string group_,
                               std::chrono::milliseconds catch_up_limit_)
    : topic(std::move(topic_)), group(std::move(group_)), catch_up_limit(catch_up_limit_) {
  const ConfPtr conf = make_conf(reader_options);
  std::string errstr;
  consumer.reset(RdKafka::KafkaConsumer::create(conf.get(), errstr));
  check(consumer != nullptr, "creating the reader of state topic " + quoted_terminal_text(topic), errstr);
  // A topic with a handle is one whose metadata the client keeps up to date.
  topic_handle.reset(RdKafka::Topic::create(consumer.get(), topic, nullptr, errstr));
  check(topic_handle != nullptr, "naming state topic " + quoted_terminal_text(topic) + " to its reader", errstr);
  queue.reset(rd_kafka_queue_get_consumer(consumer->c_ptr()));
}

state_restorer::~state_restorer() {
  queue.reset();
  // An assign-only consumer leaves no group: closing only stops its fetchers.
  consumer->close();
}

void state_restorer::look_up_leaders() {
  // An assigned partition whose leader the client does not know waits for
  // the client's periodic scan of such topics, up to a second. Asking for the
  // topic's metadata first lets the fetch start at once. A failure costs only
  // that second: the client goes on looking by itself, and a partition that
  // stays unreadable is reported by step().
  RdKafka::Metadata* raw = nullptr;
  consumer->metadata(false, topic_handle.get(), &raw, leader_lookup_timeout_ms);
  const std::unique_ptr<RdKafka::Metadata> metadata(raw);  // null on failure; the client keeps what it learnt
}

void state_restorer::add(std::int32_t partition, std::optional<std::int64_t> committed_offset) {
  if (reading.count(partition) != 0) remove(partition);
  look_up_leaders();
  std::vector<RdKafka::TopicPartition*> list{
      RdKafka::TopicPartition::create(topic, partition, RdKafka::Topic::OFFSET_BEGINNING)};
  const RdKafka::Error* raw = consumer->incremental_assign(list);
  RdKafka::TopicPartition::destroy(list);
  const std::unique_ptr<const RdKafka::Error> error(raw);
  if (error)
    throw kafka_error("reading partition " + std::to_string(partition) + " of state topic " +
                          quoted_terminal_text(topic),
                      error->str());
  reading.try_emplace(partition, partition, committed_offset);
}

void state_restorer::remove(std::int32_t partition) {
  if (reading.erase(partition) != 0) stop_reading(partition);
}

void state_restorer::stop_reading(std::int32_t partition) {
  std::vector<RdKafka::TopicPartition*> list{RdKafka::TopicPartition::create(topic, partition)};
  const std::unique_ptr<const RdKafka::Error> error(consumer->incremental_unassign(list));
  RdKafka::TopicPartition::destroy(list);
  if (error)
    throw kafka_error("ending the reading of partition " + std::to_string(partition) + " of state topic " +
                          quoted_terminal_text(topic),
                      error->str());
}

std::vector<restored_partition> state_restorer::step(processor_table& processors, state_journal& journal,
                                                     std::chrono::milliseconds wait) {
  std::vector<restored_partition> done;
  const auto start = clock::now();
  const auto deadline = start + wait;
  const auto drain_deadline = start + std::max(wait, drain_limit);
  // The buffers are the restorer's: the loop calls step() at every turn while
  // a partition restores.
  batch.resize(batch_size);
  owned.reserve(batch_size);
  while (!reading.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    const auto timeout = std::clamp(left, std::chrono::milliseconds(0), batch_wait);
    const ssize_t count =
        rd_kafka_consume_batch_queue(queue.get(), static_cast<int>(timeout.count()), batch.data(), batch.size());
    if (count < 0)
      throw kafka_error("reading state topic " + quoted_terminal_text(topic), rd_kafka_err2str(rd_kafka_last_error()));
    for (ssize_t i = 0; i < count; ++i) owned.emplace_back(batch[static_cast<std::size_t>(i)]);
    for (const MessageCPtr& message : owned) take(*message, processors, journal, done);
    owned.clear();  // the fetched data goes back to the client at once
    check_patience();
    const bool more_queued = static_cast<std::size_t>(count) == batch_size;
    if (!done.empty() || clock::now() >= (more_queued ? drain_deadline : deadline)) break;
  }
  return done;
}

void state_restorer::take(rd_kafka_message_t& message, processor_table& processors, state_journal& journal,
                          std::vector<restored_partition>& done) {
  const std::int32_t partition = message.partition;
  const auto found = reading.find(partition);
  if (found == reading.end()) return;  // fetched before the partition was removed
  partition_reading& state = found->second;
  switch (message.err) {
    case RD_KAFKA_RESP_ERR_NO_ERROR: {
      if (!state.reserved) {
        // The fetch that brought the message told the partition's bounds.
        std::int64_t low = 0;
        std::int64_t high = 0;
        if (rd_kafka_get_watermark_offsets(consumer->c_ptr(), topic.c_str(), partition, &low, &high) ==
                RD_KAFKA_RESP_ERR_NO_ERROR &&
            low >= 0 && high > low)
          state.state.reserve(static_cast<std::size_t>(high - low));
        state.reserved = true;
      }
      const std::string_view key(static_cast<const char*>(message.key), message.key != nullptr ? message.key_len : 0);
      if (message.payload == nullptr) {
        state.state.add(key, nullptr);
      } else {
        const std::string_view value(static_cast<const char*>(message.payload), message.len);
        state.state.add(key, &value);
      }
      state.last_progress = clock::now();
      return;
    }
    case RD_KAFKA_RESP_ERR__PARTITION_EOF:
      state.last_progress = clock::now();
      if (caught_up(partition, state)) {
        done.push_back(rebuild(partition, state, processors, journal));
        reading.erase(found);
        stop_reading(partition);
      }
      return;
    case RD_KAFKA_RESP_ERR__FATAL:
      throw kafka_error("reading state topic " + quoted_terminal_text(topic), rd_kafka_message_errstr(&message));
    default:
      // Other errors (a broker connection lost, a leader moving) the client
      // recovers from by itself; one that lasts shows as a partition of
      // which nothing arrives.
      return;
  }
}

bool state_restorer::caught_up(std::int32_t partition, partition_reading& state) {
  std::optional<std::int64_t> checkpoint;
  try {
    checkpoint = state.state.checkpoint();
  } catch (const std::runtime_error& error) {
    fail(partition, error.what());
  }
  const std::optional<std::int64_t>& committed = state.committed;
  if (checkpoint == committed) return true;  // both the same offset, or neither there
  // Collectors that wrote no checkpoints left records of the earlier forms only.
  if (!checkpoint && state.state.recordsRead() > 0 && !state.state.segmentFormSeen()) return true;
  if (checkpoint && (!committed || *checkpoint > *committed))
    throw std::runtime_error(
        "state topic " + quoted_terminal_text(topic) + " partition " + std::to_string(partition) +
        " reflects input up to offset " + std::to_string(*checkpoint) + ", beyond what group " +
        quoted_terminal_text(group) + " committed for input partition " + std::to_string(partition) + " (" +
        offset_text(committed) +
        "): the group's offsets were moved back or lost after the state was saved, and the events in between "
        "would be applied twice. Set the group's offset of that partition to " +
        std::to_string(*checkpoint) + ", or delete the state topic and the group's offsets to start afresh");
  if (!state.behind_since) state.behind_since = clock::now();
  return false;
}

restored_partition state_restorer::rebuild(std::int32_t partition, partition_reading& state,
                                           processor_table& processors, state_journal& journal) {
  saved_partition saved;
  try {
    saved = state.state.finish();
  } catch (const std::runtime_error& error) {
    fail(partition, error.what());
  }
  restored_partition restored;
  restored.partition = partition;
  restored.records = state.state.recordsRead();
  restored.checkpoint = saved.checkpoint;
  const rebuilt_state rebuilt = rebuild_partition(partition, std::move(saved), processors, journal);
  restored.cascades = rebuilt.cascades;
  restored.events = rebuilt.events;
  return restored;
}

void state_restorer::check_patience() const {
  const auto now = clock::now();
  for (const auto& [partition, state] : reading) {
    if (state.behind_since && now - *state.behind_since > catch_up_limit) {
      std::optional<std::int64_t> checkpoint;
      try {
        checkpoint = state.state.checkpoint();
      } catch (const std::runtime_error&) {
        // caught_up() read it already
      }
      throw std::runtime_error(
          "state topic " + quoted_terminal_text(topic) + " partition " + std::to_string(partition) +
          (checkpoint ? " reflects input up to offset " + std::to_string(*checkpoint) : " holds no checkpoint") +
          " while group " + quoted_terminal_text(group) + " committed " + offset_text(state.committed) +
          " for input partition " + std::to_string(partition) + ", and it did not catch up within " +
          std::to_string(catch_up_limit.count()) +
          " ms: the state that goes with the group's offsets is missing (a state topic deleted, truncated or "
          "not the one this group wrote to: see state_topic in [processing]), and going on would lose its open "
          "cascades. Restore the state topic, or " +
          (checkpoint ? "set the group's offset of that partition to " + std::to_string(*checkpoint) +
                            ", where its state is, and accept that the events from there on are applied again"
                      : std::string("delete the group's offset of that partition, and accept that its events are "
                                    "applied again from where offset_reset says")));
    }
    if (!state.behind_since && now - state.last_progress > catch_up_limit)
      fail(partition, "nothing arrived for " + std::to_string(catch_up_limit.count()) +
                          " ms before the end of the partition");
  }
}

void state_restorer::fail(std::int32_t partition, const std::string& problem) const {
  // The problem may quote a cascade id of the records.
  throw std::runtime_error("state topic " + quoted_terminal_text(topic) + " partition " + std::to_string(partition) +
                           ": " + terminal_text(problem));
}

}  // namespace virelle
