/*
 * Gets the compacted topic that holds saved state ready and drives the reading of it back into
 * processors. prepare() makes a client for the length of the call, compares partition counts,
 * creates the state topic when it is absent and checks its cleanup policy, throwing at the first
 * thing that does not fit. restore() hands partitions with their committed offsets to a
 * state_restorer and steps it until none is left. Both work from option lists built once in the
 * constructor. The admin helpers share one pattern: build a request, send it to a queue of its
 * own, wait for one event, then read results that live inside that event.
 */
#include "state/state_store.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "config/client_options.hpp"
#include "kafka/input_topic.hpp"
#include "loop/processor_table.hpp"
#include "state/state_rebuild.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

namespace {

using QueuePtr = CPtr<rd_kafka_queue_t>;
using EventPtr = CPtr<rd_kafka_event_t>;
using OptionsPtr = CPtr<rd_kafka_AdminOptions_t>;
using NewTopicPtr = CPtr<rd_kafka_NewTopic_t>;
using ConfigResourcePtr = CPtr<rd_kafka_ConfigResource_t>;
using MetadataPtr = std::unique_ptr<RdKafka::Metadata>;

// Partition count of `topic`, 0 when the broker does not know it. Asks for
// every topic: asking for one by name lets the broker create it.
int partition_count(RdKafka::Producer& client, const std::string& topic, std::chrono::milliseconds timeout) {
  RdKafka::Metadata* raw = nullptr;
  const auto code = client.metadata(true, nullptr, &raw, static_cast<int>(timeout.count()));
  // Ownership is taken before the code is checked, so the metadata is released when check() throws
  // as well.
  const MetadataPtr metadata(raw);
  check(code, "reading the metadata of topic \"" + topic + "\"");
  // A topic listed with an error counts as absent, just like one that is not listed: both end in
  // 0.
  for (const RdKafka::TopicMetadata* info : *metadata->topics())
    if (info->topic() == topic && info->err() == RdKafka::ERR_NO_ERROR)
      return static_cast<int>(info->partitions()->size());
  return 0;
}

// The broker's answer to an admin request sent to `queue` with `timeout` as
// its own bound. Throws kafka_error naming `operation` when none comes or the
// request as a whole failed.
EventPtr admin_answer(rd_kafka_queue_t& queue, std::chrono::milliseconds timeout, const std::string& operation) {
  // The poll lasts 5 s longer than the caller's bound, so that an answer arriving right at that
  // bound is still received: a timeout of 10000 ms polls for up to 15000 ms.
  EventPtr event(rd_kafka_queue_poll(&queue, static_cast<int>(timeout.count()) + 5000));
  if (!event) throw kafka_error(operation, "no answer from the broker");
  // This error covers the request as a whole. The refusal of a single topic or resource sits in
  // the event's result, where the callers look for it.
  check(static_cast<RdKafka::ErrorCode>(rd_kafka_event_error(event.get())), operation);
  return event;
}

// Returns once the broker has accepted the topic or reports that it exists. The metadata may show
// it only later, which is why prepare() goes on asking for the partition count afterwards.
void create_compacted_topic(RdKafka::Producer& client, const std::string& topic, int partitions,
                            int replication_factor, std::chrono::milliseconds timeout) {
  const std::string operation = "creating state topic \"" + topic + "\"";
  std::array<char, 512> errstr{};
  const NewTopicPtr new_topic(
      rd_kafka_NewTopic_new(topic.c_str(), partitions, replication_factor, errstr.data(), errstr.size()));
  if (!new_topic) throw kafka_error(operation, errstr.data());
  // The policy travels with the creation request, so the new topic does not start out with the
  // broker's default policy and need a second request to change it.
  check(static_cast<RdKafka::ErrorCode>(rd_kafka_NewTopic_set_config(new_topic.get(), "cleanup.policy", "compact")),
        operation);
  rd_kafka_t* handle = client.c_ptr();
  const OptionsPtr options(rd_kafka_AdminOptions_new(handle, RD_KAFKA_ADMIN_OP_CREATETOPICS));
  // The operation timeout is how long the broker may wait for the creation to spread through the
  // cluster before it answers.
  check(static_cast<RdKafka::ErrorCode>(rd_kafka_AdminOptions_set_operation_timeout(
            options.get(), static_cast<int>(timeout.count()), errstr.data(), errstr.size())),
        operation);
  // A queue for this request alone: the event polled from it is this request's answer, not some
  // other event of the client.
  const QueuePtr queue(rd_kafka_queue_new(handle));
  rd_kafka_NewTopic_t* topics[] = {new_topic.get()};
  rd_kafka_CreateTopics(handle, topics, 1, options.get(), queue.get());
  const EventPtr event = admin_answer(*queue, timeout, operation);
  std::size_t count = 0;
  // The result array and its strings belong to `event`, which therefore has to stay alive until
  // the loop is through.
  const rd_kafka_topic_result_t** results =
      rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(event.get()), &count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto error = rd_kafka_topic_result_error(results[i]);
    // Another collector starting at the same moment may have created the topic between the count
    // and this request. That is as good as success, since prepare() checks the partitions and the
    // policy of whichever topic is there.
    if (error == RD_KAFKA_RESP_ERR_NO_ERROR || error == RD_KAFKA_RESP_ERR_TOPIC_ALREADY_EXISTS) continue;
    const char* text = rd_kafka_topic_result_error_string(results[i]);
    throw kafka_error(operation, text != nullptr ? text : rd_kafka_err2str(error));
  }
}

// One DescribeConfigs round: the value of `name` in the configuration of
// `topic`, or nothing when the broker asked does not know the topic (yet).
std::optional<std::string> describe_topic_setting(RdKafka::Producer& client, const std::string& topic,
                                                  const std::string& name, std::chrono::milliseconds timeout,
                                                  const std::string& operation) {
  std::array<char, 512> errstr{};
  rd_kafka_t* handle = client.c_ptr();
  const ConfigResourcePtr resource(rd_kafka_ConfigResource_new(RD_KAFKA_RESOURCE_TOPIC, topic.c_str()));
  const OptionsPtr options(rd_kafka_AdminOptions_new(handle, RD_KAFKA_ADMIN_OP_DESCRIBECONFIGS));
  // Bounds the whole request on the client's side; the poll in admin_answer outlasts it, so a
  // timeout comes back as an event with its own error text.
  check(static_cast<RdKafka::ErrorCode>(rd_kafka_AdminOptions_set_request_timeout(
            options.get(), static_cast<int>(timeout.count()), errstr.data(), errstr.size())),
        operation);
  const QueuePtr queue(rd_kafka_queue_new(handle));
  rd_kafka_ConfigResource_t* resources[] = {resource.get()};
  rd_kafka_DescribeConfigs(handle, resources, 1, options.get(), queue.get());
  const EventPtr event = admin_answer(*queue, timeout, operation);
  std::size_t count = 0;
  const rd_kafka_ConfigResource_t** described =
      rd_kafka_DescribeConfigs_result_resources(rd_kafka_event_DescribeConfigs_result(event.get()), &count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto error = rd_kafka_ConfigResource_error(described[i]);
    // The one error reported as "nothing", because asking again can cure it; the others below end
    // the attempt with an exception.
    if (error == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART) return std::nullopt;
    if (error != RD_KAFKA_RESP_ERR_NO_ERROR) {
      const char* text = rd_kafka_ConfigResource_error_string(described[i]);
      throw kafka_error(operation, text != nullptr ? text : rd_kafka_err2str(error));
    }
    std::size_t entries = 0;
    const rd_kafka_ConfigEntry_t** configs = rd_kafka_ConfigResource_configs(described[i], &entries);
    for (std::size_t e = 0; e < entries; ++e) {
      if (name != rd_kafka_ConfigEntry_name(configs[e])) continue;
      const char* value = rd_kafka_ConfigEntry_value(configs[e]);
      // The value may be a null pointer, from which a std::string cannot be built.
      return value != nullptr ? value : "";
    }
  }
  // Reached when the answer has no entry called `name`. It is an error and not an empty result, so
  // topic_setting does not ask again.
  throw kafka_error(operation, "the broker did not tell its " + name);
}

// The value of `name` in the configuration of `topic`, as the broker
// describes it (its default when not set on the topic). In a cluster a topic
// just created is not known to every node at once, and the request goes to
// any of them: one that does not know it yet is asked again until `timeout`.
std::string topic_setting(RdKafka::Producer& client, const std::string& topic, const std::string& name,
                          std::chrono::milliseconds timeout) {
  const std::string operation = "reading the configuration of state topic " + quoted_terminal_text(topic);
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // One attempt is made before the clock is looked at, even with a timeout of 0. `until` limits
    // when another attempt may start; an attempt under way still runs to its own bound.
    if (auto value = describe_topic_setting(client, topic, name, timeout, operation)) return *value;
    if (std::chrono::steady_clock::now() >= until)
      throw kafka_error(operation, rd_kafka_err2str(RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART));
    // Waits up to 200 ms while serving the client's callbacks, which keeps the retries from
    // becoming a busy loop.
    client.poll(200);
  }
}

}  // namespace

// `config` is kept as a reference, so the caller's parameters must outlive the store. Only option
// lists are built here; clients are made by prepare(), restore() and makeRestorer().
state_store::state_store(const params::collector& config_, const processing_settings& processing)
    : config(config_),
      state_topic(processing.state_topic),
      replication_factor(processing.state_replication_factor) {
  processing_settings plain;  // no transactional id: these clients only read and administer
  admin_options = producer_configuration(config, plain);
  reader_options = consumer_configuration(config, processing);
  for (auto& option : state_reader_options()) reader_options.push_back(std::move(option));
  // The client wants a group, which the reader never joins: it only assigns.
  reader_options.emplace_back("group.id", config.consumerConfig.group_id + "-state-reader");
}

state_store::~state_store() = default;

// The steps build on each other: the input topic is counted first because its count sizes a new
// state topic, and the policy is read last, once the state topic is known to exist. It is read for
// a topic just created too, as another client may have made that one with other settings.
void state_store::prepare(std::chrono::milliseconds timeout) {
  const ConfPtr conf = make_conf(admin_options);
  std::string errstr;
  const ProducerPtr client(RdKafka::Producer::create(conf.get(), errstr));
  check(client != nullptr, "creating a client for the state topic", errstr);

  const int input_partitions = partition_count(*client, config.topic.in, timeout);
  if (input_partitions == 0)
    throw std::runtime_error(missing_input_topic(config.topic.in, config.kafka.brokers) +
                             " (the exactly-once mode sizes its state topic after it)");
  int state_partitions = partition_count(*client, state_topic, timeout);
  if (state_partitions == 0) {
    create_compacted_topic(*client, state_topic, input_partitions, replication_factor, timeout);
    // The count stays 0 until the metadata shows the new topic, so it is asked for again, with
    // pauses of up to 200 ms. If it is still 0 at the deadline, the comparison below throws.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while ((state_partitions = partition_count(*client, state_topic, timeout)) == 0 &&
           std::chrono::steady_clock::now() < until) {
      client->poll(200);
    }
  }
  // More partitions than the input has are accepted. With 6 input partitions, a state topic of 12
  // passes, while one of 4 would leave input partitions 4 and 5 without a place for their state.
  if (state_partitions < input_partitions)
    throw std::runtime_error("state topic \"" + state_topic + "\" has " + std::to_string(state_partitions) +
                             " partitions, fewer than the " + std::to_string(input_partitions) +
                             " of input topic \"" + config.topic.in +
                             "\": each input partition keeps its state in the partition of the same number "
                             "(add partitions to it, or name another state_topic in [processing])");
  const std::string policy = topic_setting(*client, state_topic, "cleanup.policy", timeout);
  // The whole text is compared, so "compact,delete" is refused too: its delete half would still
  // drop old records.
  if (policy != "compact")
    throw std::runtime_error("state topic " + quoted_terminal_text(state_topic) + " has cleanup.policy " +
                             quoted_terminal_text(policy) +
                             ", not \"compact\": the broker would delete the saved state of cascades that stay "
                             "quiet long enough. Set it to compact (kafka-configs.sh --alter --entity-type topics "
                             "--entity-name <topic> --add-config cleanup.policy=compact), or name another "
                             "state_topic in [processing]");
}

// The caller owns the result and steps it at its own pace. It is separate from the restorer that
// restore() keeps, so the partitions of the two do not mix.
std::unique_ptr<state_restorer> state_store::makeRestorer(std::chrono::milliseconds catch_up_limit) const {
  return std::make_unique<state_restorer>(reader_options, state_topic, config.consumerConfig.group_id,
                                          catch_up_limit);
}

// Blocks until the state of every given partition is rebuilt or one fails. On failure no summary
// is returned, and what earlier steps put into `processors` and `journal` is not undone here.
std::vector<state_store::restored_partition> state_store::restore(const committed_offsets& partitions,
                                                                  processor_table& processors,
                                                                  state_journal& journal,
                                                                  std::chrono::milliseconds catch_up_limit) {
  std::vector<restored_partition> summary;
  if (partitions.empty()) return summary;
  // The limit is fixed when a restorer is made, so another limit needs another restorer; with the
  // same limit the existing consumer is used again.
  if (!restorer || restorer_limit != catch_up_limit) {
    // The old reader goes before the new one is made, so the two do not coexist. Should
    // makeRestorer throw, the empty pointer makes the next call start afresh.
    restorer.reset();
    restorer = makeRestorer(catch_up_limit);
    restorer_limit = catch_up_limit;
  }
  try {
    // All partitions are added before the first step, so that they are read side by side and not
    // one after another.
    for (const auto& [partition, committed] : partitions) restorer->add(partition, committed);
    // step() drops each partition it returns, which is what ends this loop; a partition that
    // stalls ends it through the exception step() throws after the catch-up limit.
    while (!restorer->idle()) {
      auto done = restorer->step(processors, journal, std::chrono::milliseconds(100));
      summary.insert(summary.end(), done.begin(), done.end());
    }
  } catch (...) {
    // Partitions still being read would be read on by the next restore.
    restorer.reset();
    throw;
  }
  // Partitions are reported in the order they finish, say 2, 0, 1; callers get them as 0, 1, 2.
  std::sort(summary.begin(), summary.end(),
            [](const restored_partition& a, const restored_partition& b) { return a.partition < b.partition; });
  return summary;
}

}  // namespace virelle
