// The generator's producer without an external broker: librdkafka's in-process mock cluster
// ("test.mock.num.brokers") or a local port on which nothing listens.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "generator/kafka_producer.hpp"
#include "generator/worker_partitioner.hpp"
#include "tests/support/local_address.hpp"
#include "tests/support/mock_kafka_cluster.hpp"
#include "tests/support/topic_io.hpp"

namespace virelle::kafka {
namespace {

using test_support::closed_local_address;

// librdkafka's in-process cluster of one broker, with one topic, which clients reach at bootstraps().
using virelle::worker_partition;
using virelle::WorkerPartitioner;

TEST(KafkaCheck, NamesTheOperationAndTheClientText) {
  EXPECT_NO_THROW(check(RdKafka::ERR_NO_ERROR, "anything"));
  try {
    check(RdKafka::ERR__QUEUE_FULL, "Producing to topic \"t\"");
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Producing to topic \"t\" failed: " + RdKafka::err2str(RdKafka::ERR__QUEUE_FULL));
  }
}

TEST(KafkaProducer, RejectsAnUnknownOptionNamingIt) {
  try {
    Producer producer(Configuration{{"no.such.option", "1"}});
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Setting client option \"no.such.option\" to \"1\" failed: ", 0), 0u) << text;
  }
}

// A one-message local queue is full at every second produce(); every message must still get through, and the
// broker's acknowledgements are counted where the hooks say.
TEST(KafkaProducer, WaitsOutAFullLocalQueueAndDeliversEverything) {
  std::atomic<std::uint64_t> delivered{0};
  Producer producer(Configuration{{"test.mock.num.brokers", "1"},
                                  {"queue.buffering.max.messages", "1"},
                                  {"enable.idempotence", true},
                                  {"log.connection.close", false}},
                    ProducerHooks{.delivered_total = &delivered});
  MessageBuilder builder("full-queue");
  constexpr int count = 200;
  for (int i = 0; i < count; ++i) producer.produce(builder.key("0").payload("message " + std::to_string(i)));
  producer.flush();
  EXPECT_EQ(producer.delivered(), static_cast<std::uint64_t>(count));
  EXPECT_EQ(delivered.load(), static_cast<std::uint64_t>(count));
}

// The hooks' partitioner places every message: worker 6 on a topic of 4 partitions writes to partition 2.
TEST(KafkaProducer, ThePartitionerChoosesEveryMessagesPartition) {
  class Recorder : public RdKafka::PartitionerCb {
   public:
    std::int32_t partitioner_cb(const RdKafka::Topic*, const std::string* key, std::int32_t partition_count,
                                void*) override {
      counts.push_back(partition_count);
      keys.push_back(key != nullptr ? *key : "<none>");
      return worker_partition(6, partition_count);
    }
    std::vector<std::int32_t> counts;
    std::vector<std::string> keys;
  } recorder;
  std::atomic<std::uint64_t> delivered{0};
  {
    // The mock cluster creates a topic with 4 partitions on its first use.
    Producer producer(Configuration{{"test.mock.num.brokers", "1"}, {"log.connection.close", false}},
                      ProducerHooks{.partitioner = &recorder, .delivered_total = &delivered});
    for (int i = 0; i < 3; ++i) producer.produce(MessageBuilder("partitioned").key("6").payload("m"));
    producer.flush();
  }
  EXPECT_EQ(delivered.load(), 3u);
  ASSERT_EQ(recorder.counts.size(), 3u);
  for (const auto count : recorder.counts) EXPECT_EQ(count, 4);
  EXPECT_EQ(recorder.keys, (std::vector<std::string>{"6", "6", "6"}));
  EXPECT_EQ(worker_partition(6, 4), 2);
}

// Messages to several topics, one after another, each go to their own topic.
TEST(KafkaProducer, EachMessageGoesToTheTopicItNames) {
  class Recorder : public RdKafka::PartitionerCb {
   public:
    std::int32_t partitioner_cb(const RdKafka::Topic* topic, const std::string*, std::int32_t, void*) override {
      topics.push_back(topic->name());
      return 0;
    }
    std::vector<std::string> topics;
  } recorder;
  const std::vector<std::string> names{"first", "first", "second", "first", "third", "third", "second"};
  {
    Producer producer(Configuration{{"test.mock.num.brokers", "1"}, {"log.connection.close", false}},
                      ProducerHooks{.partitioner = &recorder});
    MessageBuilder message("");
    for (const auto& name : names) {
      message = MessageBuilder(name);
      ASSERT_TRUE(producer.produce(message.key("0").payload(name)));
    }
    producer.flush();
    EXPECT_EQ(producer.delivered(), names.size());
  }
  // The client places the messages of a topic once it knows the topic, so the calls come grouped by topic.
  auto expected = names;
  std::sort(expected.begin(), expected.end());
  std::sort(recorder.topics.begin(), recorder.topics.end());
  EXPECT_EQ(recorder.topics, expected);
}

// The totals that several workers share are added to in steps, but every message counts: those queued and those
// acknowledged once the reports are served, queued ones also when a producer goes without serving them.
TEST(KafkaProducer, TheSharedTotalsCountEveryMessage) {
  std::atomic<std::uint64_t> produced{0};
  std::atomic<std::uint64_t> delivered{0};
  const ProducerHooks hooks{.delivered_total = &delivered, .produced_total = &produced};
  {
    Producer producer(Configuration{{"test.mock.num.brokers", "1"}, {"log.connection.close", false}}, hooks);
    MessageBuilder builder("counted");
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(producer.produce(builder.key("0").payload("m" + std::to_string(i))));
    producer.flush();
    EXPECT_EQ(produced.load(), 1000u);
    EXPECT_EQ(delivered.load(), 1000u);
  }
  {
    Producer producer(Configuration{{"metadata.broker.list", closed_local_address()}, {"log_level", "0"}}, hooks);
    MessageBuilder builder("unreachable");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(producer.produce(builder.key("0").payload("p")));
    producer.publish_counts();
    EXPECT_EQ(produced.load(), 1003u);
    ASSERT_TRUE(producer.produce(builder.key("0").payload("q")));
  }
  EXPECT_EQ(produced.load(), 1004u) << "counted when the producer went";
  EXPECT_EQ(delivered.load(), 1000u);
}

// A batch larger than the client's queue is queued in order, in as many calls as the queue has room for, and
// arrives whole, under the batch's key.
TEST(KafkaProducer, ABatchLargerThanTheQueueArrivesWholeAndInOrder) {
  test_support::MockCluster cluster;
  cluster.createTopic("batched");
  std::atomic<std::uint64_t> produced{0};
  std::atomic<std::uint64_t> delivered{0};
  std::vector<std::string> sent;
  {
    Producer producer(Configuration{{"bootstrap.servers", cluster.bootstraps()},
                                    {"queue.buffering.max.messages", "7"},
                                    {"enable.idempotence", true},
                                    {"log.connection.close", false}},
                      ProducerHooks{.delivered_total = &delivered, .produced_total = &produced});
    MessageBatch batch("batched", "4");
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 50; ++i) {
        sent.push_back("message " + std::to_string(round) + "." + std::to_string(i) + std::string(i % 7, '+'));
        batch.payload_text() += sent.back();
        batch.end_message();
      }
      ASSERT_EQ(batch.size(), 50u);
      ASSERT_TRUE(producer.produce(batch));
      EXPECT_TRUE(batch.empty());
    }
    producer.flush();
  }
  EXPECT_EQ(produced.load(), sent.size());
  EXPECT_EQ(delivered.load(), sent.size());
  const auto records = test_support::read_topic(cluster.bootstraps(), "batched", {.count = sent.size()});
  std::vector<std::string> payloads;
  for (const auto& record : records) {
    payloads.push_back(record.payload);
    EXPECT_EQ(record.key, std::optional<std::string>("4"));
  }
  EXPECT_EQ(payloads, sent);
}

// A replay worker's batches: the client's partitioner places the messages of the first batch (the client calls it
// once it knows the topic), then each batch names the partition that the partitioner chose. Every worker's messages
// land where the partitioner alone would have put them, worker modulo the partition count, in their order, also
// across the change from the client's choice to the batch's.
TEST(KafkaProducer, WorkerBatchesLandOnThePartitionOfTheWorkersNumberInOrder) {
  test_support::MockCluster cluster;
  cluster.createTopic("workers", 3);
  const std::uint32_t workers[] = {0, 1, 2, 4, 8};
  std::map<std::string, std::vector<std::string>> sent;  // by key, the worker's number
  for (const std::uint32_t worker : workers) {
    WorkerPartitioner partitioner(worker);
    EXPECT_EQ(partitioner.partition(), RdKafka::Topic::PARTITION_UA) << "worker " << worker << ", before any message";
    Producer producer(Configuration{{"bootstrap.servers", cluster.bootstraps()},
                                    {"enable.idempotence", true},
                                    {"log.connection.close", false}},
                      ProducerHooks{.partitioner = &partitioner});
    const std::string key = std::to_string(worker);
    MessageBatch batch("workers", key);
    for (int round = 0; round < 5; ++round) {
      for (int i = 0; i < 40; ++i) {
        sent[key].push_back("w" + key + " " + std::to_string(round) + "." + std::to_string(i));
        batch.payload_text() += sent[key].back();
        batch.end_message();
      }
      batch.set_partition(partitioner.partition());
      ASSERT_TRUE(producer.produce(batch));
      // Give the client time to learn the topic after the first batch, so that the later ones name their partition.
      if (round == 0) producer.flush();
    }
    producer.flush();
    EXPECT_EQ(partitioner.partition(), worker_partition(worker, 3)) << "worker " << worker;
    EXPECT_EQ(batch.partition(), worker_partition(worker, 3)) << "worker " << worker << ", the later batches";
  }
  std::size_t total = 0;
  for (const auto& [key, payloads] : sent) total += payloads.size();
  const auto records = test_support::read_topic(cluster.bootstraps(), "workers", {.count = total});
  std::map<std::string, std::vector<std::string>> received;
  for (const auto& record : records) {
    ASSERT_TRUE(record.key.has_value());
    EXPECT_EQ(record.partition, worker_partition(static_cast<std::uint32_t>(std::stoul(*record.key)), 3))
        << "worker " << *record.key << ", message " << record.payload;
    received[*record.key].push_back(record.payload);
  }
  EXPECT_EQ(received, sent);
}

// The partition a worker keeps is the first one its partitioner chose, whichever partition count the client gives
// later (partitions added while the replay runs): one worker's events never move to a second partition.
TEST(WorkerPartitioner, KeepsItsFirstChoiceWhenThePartitionCountGrows) {
  struct Case {
    std::uint32_t worker;
    std::int32_t first_count;
    std::int32_t later_count;
  };
  const Case cases[] = {{0, 1, 4}, {5, 4, 8}, {5, 2, 3}, {6, 7, 7}};
  for (const auto& [worker, first_count, later_count] : cases) {
    WorkerPartitioner partitioner(worker);
    const std::string key = std::to_string(worker);
    const std::int32_t expected = worker_partition(worker, first_count);
    EXPECT_EQ(partitioner.partitioner_cb(nullptr, &key, first_count, nullptr), expected) << "worker " << worker;
    EXPECT_EQ(partitioner.partitioner_cb(nullptr, &key, later_count, nullptr), expected) << "worker " << worker;
    EXPECT_EQ(partitioner.partition(), expected) << "worker " << worker;
  }
}

// A stop while the queue is full queues what fits of a batch, counts it, and drops the rest with the batch.
TEST(KafkaProducer, AStoppedBatchQueuesWhatFitsAndDropsTheRest) {
  std::atomic<std::uint64_t> produced{0};
  Producer producer(Configuration{{"metadata.broker.list", closed_local_address()},
                                  {"queue.buffering.max.messages", "3"},
                                  {"log_level", "0"}},
                    ProducerHooks{.produced_total = &produced});
  MessageBatch batch("unreachable", "0");
  for (int i = 0; i < 5; ++i) {
    batch.payload_text() += "p" + std::to_string(i);
    batch.end_message();
  }
  EXPECT_EQ(batch.payload(3), "p3");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(producer.produce(batch, stop.get_token()));
  EXPECT_TRUE(batch.empty());
  producer.publish_counts();
  // At most the queue's three places (the client's queue may also hold an event of its own), and what was counted
  // is what is left to drop.
  const std::uint64_t queued = produced.load();
  EXPECT_GE(queued, 1u);
  EXPECT_LE(queued, 3u);
  EXPECT_EQ(producer.deliver_within(std::chrono::milliseconds(300)), queued);
}

TEST(WorkerPartition, IsTheWorkersNumberModuloThePartitionCount) {
  EXPECT_EQ(worker_partition(0, 4), 0);
  EXPECT_EQ(worker_partition(3, 4), 3);
  EXPECT_EQ(worker_partition(4, 4), 0);
  EXPECT_EQ(worker_partition(7, 1), 0);
  EXPECT_EQ(worker_partition(4294967295u, 7), static_cast<std::int32_t>(4294967295u % 7));
  EXPECT_EQ(worker_partition(1, 0), RdKafka::Topic::PARTITION_UA);
}

// A stopped run does not wait for a broker that cannot be reached: produce() gives up on a full queue when asked
// to stop, and deliver_within() drops what is left once its time is up.
TEST(KafkaProducer, AStopIsNotHeldUpByABrokerThatCannotBeReached) {
  Producer producer(Configuration{{"metadata.broker.list", closed_local_address()},
                                  {"queue.buffering.max.messages", "2"},
                                  {"log_level", "0"}});
  MessageBuilder builder("unreachable");
  ASSERT_TRUE(producer.produce(builder.key("0").payload("a")));
  ASSERT_TRUE(producer.produce(builder.key("0").payload("b")));
  std::stop_source stop;
  stop.request_stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(producer.produce(builder.key("0").payload("c"), stop.get_token())) << "the queue is full";
  EXPECT_EQ(producer.deliver_within(std::chrono::milliseconds(300)), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(producer.delivered(), 0u);
  EXPECT_EQ(producer.delivery_failure(), "") << "messages dropped on purpose are no failed delivery";
}

// Once a delivery has failed the run ends in failure: the wait for the messages queued behind it ends at once (they
// are dropped and counted) rather than when they time out in turn, and so does every other producer's wait.
TEST(KafkaProducer, AFailedDeliveryEndsTheWaitForTheOthers) {
  Producer producer(Configuration{{"metadata.broker.list", closed_local_address()},
                                  {"message.timeout.ms", "2000"},
                                  {"log_level", "0"}});
  MessageBuilder builder("unreachable");
  ASSERT_TRUE(producer.produce(builder.key("0").payload("first")));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Times out 1.5 s after the first one.
  ASSERT_TRUE(producer.produce(builder.key("0").payload("second")));
  EXPECT_GE(producer.deliver_within(std::chrono::minutes(10)), 1u) << "the second one waited for after the failure";
  EXPECT_NE(producer.delivery_failure(), "");

  Producer other(Configuration{{"metadata.broker.list", closed_local_address()}, {"log_level", "0"}});
  ASSERT_TRUE(other.produce(builder.key("1").payload("a")));
  ASSERT_TRUE(other.produce(builder.key("1").payload("b")));
  const std::atomic<bool> give_up{true};
  // Not an hour: the two messages are dropped at once (the client's queue may hold its own events besides them).
  EXPECT_GE(other.deliver_within(std::chrono::hours(1), &give_up), 2u);
  EXPECT_EQ(other.delivered(), 0u);
  EXPECT_EQ(other.delivery_failure(), "") << "dropped on purpose";
}

// librdkafka retries until "message.timeout.ms"; after that the report is final and must end the caller.
TEST(KafkaProducer, FlushThrowsWhenAMessageCannotBeDeliveredNamingTheBrokers) {
  const std::string address = closed_local_address();
  Producer producer(Configuration{{"metadata.broker.list", address},
                                  {"message.timeout.ms", "300"},
                                  {"log_level", "0"}});
  producer.produce(MessageBuilder("lost-topic").key("3").payload("p"));
  try {
    producer.flush();
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Delivery to topic \"lost-topic\" on brokers " + address + " failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
  }
  EXPECT_EQ(producer.delivered(), 0u);
}

}  // namespace
}  // namespace virelle::kafka
