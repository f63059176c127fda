/*
 * Makes the state topic ready and turns its records back into open cascades. The constructor fixes
 * two sets of client options, and prepare and restore each build a short-lived client from one of
 * them. prepare compares partition counts, because partition N of the input keeps its state in
 * partition N of the state topic, and creates the state topic if needed. restore reads the
 * requested partitions to their end, keeping the newest value of each key, and then passes them
 * one by one to rebuild_partition.
 */
#include "state_store.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "client_options.hpp"
#include "processor_table.hpp"
#include "state_rebuild.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

namespace {

using QueuePtr = CPtr<rd_kafka_queue_t>;
using EventPtr = CPtr<rd_kafka_event_t>;
using OptionsPtr = CPtr<rd_kafka_AdminOptions_t>;
using NewTopicPtr = CPtr<rd_kafka_NewTopic_t>;
using MetadataPtr = std::unique_ptr<RdKafka::Metadata>;

// Partition count of `topic`, 0 when the broker does not know it. Asks for
// every topic: asking for one by name lets the broker create it.
int partition_count(RdKafka::Producer& client, const std::string& topic, std::chrono::milliseconds timeout) {
  RdKafka::Metadata* raw = nullptr;
  const auto code = client.metadata(true, nullptr, &raw, static_cast<int>(timeout.count()));
  // Takes ownership before check can throw. After a failed request the pointer is still null, so
  // the check has to stay ahead of the loop that dereferences it.
  const MetadataPtr metadata(raw);
  check(code, "reading the metadata of topic \"" + topic + "\"");
  for (const RdKafka::TopicMetadata* info : *metadata->topics())
    if (info->topic() == topic && info->err() == RdKafka::ERR_NO_ERROR)
      return static_cast<int>(info->partitions()->size());
  return 0;
}

void create_compacted_topic(RdKafka::Producer& client, const std::string& topic, int partitions,
                            int replication_factor, std::chrono::milliseconds timeout) {
  const std::string operation = "creating state topic \"" + topic + "\"";
  std::array<char, 512> errstr{};
  const NewTopicPtr new_topic(
      rd_kafka_NewTopic_new(topic.c_str(), partitions, replication_factor, errstr.data(), errstr.size()));
  if (!new_topic) throw kafka_error(operation, errstr.data());
  check(static_cast<RdKafka::ErrorCode>(rd_kafka_NewTopic_set_config(new_topic.get(), "cleanup.policy", "compact")),
        operation);
  rd_kafka_t* handle = client.c_ptr();
  const OptionsPtr options(rd_kafka_AdminOptions_new(handle, RD_KAFKA_ADMIN_OP_CREATETOPICS));
  check(static_cast<RdKafka::ErrorCode>(rd_kafka_AdminOptions_set_operation_timeout(
            options.get(), static_cast<int>(timeout.count()), errstr.data(), errstr.size())),
        operation);
  const QueuePtr queue(rd_kafka_queue_new(handle));
  rd_kafka_NewTopic_t* topics[] = {new_topic.get()};
  rd_kafka_CreateTopics(handle, topics, 1, options.get(), queue.get());
  // Waits 5 seconds longer than the broker was given for the operation, so that the broker's own
  // timeout can come back as an error instead of as silence: a timeout of 10000 ms polls for up to
  // 15000 ms.
  const EventPtr event(rd_kafka_queue_poll(queue.get(), static_cast<int>(timeout.count()) + 5000));
  if (!event) throw kafka_error(operation, "no answer from the broker");
  check(static_cast<RdKafka::ErrorCode>(rd_kafka_event_error(event.get())), operation);
  std::size_t count = 0;
  const rd_kafka_topic_result_t** results =
      rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(event.get()), &count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto error = rd_kafka_topic_result_error(results[i]);
    // Another collector starting at the same moment may have created the topic after prepare
    // counted its partitions. That is no failure: prepare counts again afterwards and judges
    // whatever is there.
    if (error == RD_KAFKA_RESP_ERR_NO_ERROR || error == RD_KAFKA_RESP_ERR_TOPIC_ALREADY_EXISTS) continue;
    const char* text = rd_kafka_topic_result_error_string(results[i]);
    throw kafka_error(operation, text != nullptr ? text : rd_kafka_err2str(error));
  }
}

// Every record consumed adds to read, while latest holds only what survives: a=1, a=2, b=5 and
// then b without a payload give a read of 4 and the single entry a=2.
struct partition_records {
  saved_records latest;
  std::size_t read = 0;
};


[[noreturn]] void bad_record(const std::string& topic, std::int32_t partition, const std::string& problem) {
  // The problem may quote a cascade id of the records.
  throw std::runtime_error("state topic " + quoted_terminal_text(topic) + " partition " + std::to_string(partition) +
                           ": " + terminal_text(problem));
}

}  // namespace

// The configuration is kept as a reference, so the caller's object must outlive the store. The
// client options, in contrast, are computed once, here.
state_store::state_store(const params::collector& config_, const processing_settings& processing)
    : config(config_),
      state_topic(processing.state_topic),
      replication_factor(processing.state_replication_factor) {
  processing_settings plain;  // no transactional id: these clients only read and administer
  admin_options = producer_configuration(config, plain);
  reader_options = consumer_configuration(config, processing);
  // Makes the client report ERR__PARTITION_EOF, the only event that strikes a partition from the
  // unfinished set in restore. Without it the read would run into idle_limit instead of ending.
  reader_options.emplace_back("enable.partition.eof", "true");
  reader_options.emplace_back("isolation.level", "read_committed");
  // The reader waits for nothing new: a short fetch wait makes the end of an
  // empty partition known at once.
  reader_options.emplace_back("fetch.wait.max.ms", "10");
  reader_options.emplace_back("group.id", config.consumerConfig.group_id + "-state-reader");
}

// The timeout bounds each broker request by itself, not the whole call, which can therefore take
// longer.
void state_store::prepare(std::chrono::milliseconds timeout) {
  const ConfPtr conf = make_conf(admin_options);
  std::string errstr;
  const ProducerPtr client(RdKafka::Producer::create(conf.get(), errstr));
  check(client != nullptr, "creating a client for the state topic", errstr);

  const int input_partitions = partition_count(*client, config.topic.in, timeout);
  if (input_partitions == 0)
    throw std::runtime_error("input topic \"" + config.topic.in +
                             "\" does not exist: the exactly-once mode needs it to size the state topic; create it "
                             "first");
  int state_partitions = partition_count(*client, state_topic, timeout);
  if (state_partitions == 0) {
    create_compacted_topic(*client, state_topic, input_partitions, replication_factor, timeout);
    const auto until = std::chrono::steady_clock::now() + timeout;
    // New topics can take a moment to show up in the metadata, so the count is asked for again,
    // with poll as a pause of up to 200 ms. It stands before the clock in the condition, so that
    // it is taken at least once even when the time is up.
    while ((state_partitions = partition_count(*client, state_topic, timeout)) == 0 &&
           std::chrono::steady_clock::now() < until) {
      client->poll(200);
    }
  }
  // More partitions than the input has are accepted: with 8 input partitions, 8 or 12 pass and 6
  // throws. A new topic still unseen at the deadline counts as 0 and ends here too.
  if (state_partitions < input_partitions)
    throw std::runtime_error("state topic \"" + state_topic + "\" has " + std::to_string(state_partitions) +
                             " partitions, fewer than the " + std::to_string(input_partitions) +
                             " of input topic \"" + config.topic.in +
                             "\": each input partition keeps its state in the partition of the same number "
                             "(add partitions to it, or name another state_topic in [processing])");
}

// No partition is rebuilt until all of them have been read to their end, so a failed read leaves
// processors and journal untouched. When a rebuild fails, the partitions earlier in the list are
// already rebuilt.
std::vector<state_store::restored_partition> state_store::restore(const std::vector<std::int32_t>& partitions,
                                                                  processor_table& processors,
                                                                  state_journal& journal,
                                                                  std::chrono::milliseconds idle_limit) {
  std::vector<restored_partition> summary;
  if (partitions.empty()) return summary;

  std::map<std::int32_t, partition_records> records;
  {
    const ConfPtr conf = make_conf(reader_options);
    std::string errstr;
    const ConsumerPtr reader(RdKafka::KafkaConsumer::create(conf.get(), errstr));
    check(reader != nullptr, "creating the reader of state topic \"" + state_topic + "\"", errstr);
    std::vector<RdKafka::TopicPartition*> list;
    // The partitions are assigned directly, without a group handing them out, and OFFSET_BEGINNING
    // starts the read at the oldest record whatever offsets are committed.
    for (const std::int32_t partition : partitions)
      list.push_back(RdKafka::TopicPartition::create(state_topic, partition, RdKafka::Topic::OFFSET_BEGINNING));
    const auto assigned = reader->assign(list);
    RdKafka::TopicPartition::destroy(list);
    check(assigned, "reading state topic \"" + state_topic + "\"");

    std::set<std::int32_t> unfinished(partitions.begin(), partitions.end());
    auto last_progress = std::chrono::steady_clock::now();
    while (!unfinished.empty()) {
      const MessagePtr message(reader->consume(200));
      const auto code = message->err();
      if (code == RdKafka::ERR_NO_ERROR) {
        partition_records& partition = records[message->partition()];
        ++partition.read;
        std::string key(static_cast<const char*>(message->key_pointer()), message->key_len());
        // A record without a payload is a tombstone and deletes its key. Compaction runs in the
        // background, so older values of the key may still come before it in the topic.
        if (message->payload() == nullptr) partition.latest.erase(key);
        else partition.latest[std::move(key)].assign(static_cast<const char*>(message->payload()), message->len());
        last_progress = std::chrono::steady_clock::now();
      } else if (code == RdKafka::ERR__PARTITION_EOF) {
        unfinished.erase(message->partition());
        last_progress = std::chrono::steady_clock::now();
      } else if (code == RdKafka::ERR__TIMED_OUT) {
        // The limit measures silence, not the length of the read, because each record and each
        // partition end resets the clock. With 60000 ms, a long topic that delivers something
        // every 10 s is read on.
        if (std::chrono::steady_clock::now() - last_progress > idle_limit)
          throw std::runtime_error("reading state topic \"" + state_topic + "\": nothing arrived for " +
                                   std::to_string(idle_limit.count()) + " ms before the end of partitions " +
                                   std::to_string(*unfinished.begin()) + (unfinished.size() > 1 ? " and more" : ""));
      } else if (message->err() == RdKafka::ERR__FATAL) {
        throw kafka_error("reading state topic \"" + state_topic + "\"", message->errstr());
      }
      // Other errors (a broker connection lost, a leader moving) the client
      // recovers from by itself.
    }
    reader->close();
  }

  // A partition without records gets an empty entry from the index operator, so it still goes
  // through the rebuild and appears in the summary with 0 records.
  for (const std::int32_t partition : partitions) {
    restored_partition done{partition, 0, 0, records[partition].read};
    try {
      const auto rebuilt = rebuild_partition(partition, records[partition].latest, processors, journal);
      done.cascades = rebuilt.cascades;
      done.events = rebuilt.events;
    } catch (const std::runtime_error& error) {
      bad_record(state_topic, partition, error.what());
    }
    summary.push_back(done);
  }
  return summary;
}

}  // namespace virelle
