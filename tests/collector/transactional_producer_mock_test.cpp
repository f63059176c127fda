// The exactly-once mode's producer against an in-process mock cluster: what a
// committed transaction holds, in what order, and that an abort takes with it
// what was queued for it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kafka/transactional_producer.hpp"
#include "mock_cluster.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using testing::MockCluster;
using testing::read_topic;
using testing::Keys;
using testing::Texts;

class TransactionalProducer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster = std::make_unique<MockCluster>();
    // Only for the commit's signature: these transactions carry no offsets.
    const ConfPtr conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
    std::string errstr;
    conf->set("bootstrap.servers", cluster->bootstraps(), errstr);
    conf->set("group.id", "unused", errstr);
    consumer.reset(RdKafka::KafkaConsumer::create(conf.get(), errstr));
  }
  static void TearDownTestSuite() {
    consumer->close();
    consumer.reset();
    cluster.reset();
  }

  static std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  static std::string topic(const std::string& role) {
    const std::string name = role + "-" + test_name();
    cluster->createTopic(name);
    return name;
  }
  static std::unique_ptr<transactional_producer> producer(Configuration more = {}) {
    Configuration options{{"bootstrap.servers", cluster->bootstraps()}, {"transactional.id", "tx-" + test_name()}};
    options.insert(options.end(), more.begin(), more.end());
    auto made = std::make_unique<transactional_producer>(options, 10s);
    made->initTransactions(10s);
    return made;
  }
  // Commits without consumer offsets.
  static void commit(transactional_producer& producer) {
    ASSERT_EQ(producer.commit({}, *consumer), transactional_producer::commit_outcome::committed);
  }
  static std::unique_ptr<MockCluster> cluster;
  static ConsumerPtr consumer;
};

std::unique_ptr<MockCluster> TransactionalProducer::cluster;
ConsumerPtr TransactionalProducer::consumer;

// Many more messages than go to the client at once, keyed and not, with
// tombstones, to two topics, and one too large to be gathered between them:
// each topic holds them in the order sent.
TEST_F(TransactionalProducer, ACommittedTransactionHoldsEveryMessageInTheOrderSent) {
  const auto results = topic("results");
  const auto state = topic("state");
  auto sender = producer({{"message.max.bytes", "3000"}});
  sender->begin();
  Texts expected_results;
  Keys expected_keys;
  for (int i = 0; i < 700; ++i) {
    const std::string payload = i == 300 ? std::string(2500, 'x') : "result " + std::to_string(i);
    ASSERT_TRUE(sender->send(results, RdKafka::Topic::PARTITION_UA, nullptr, &payload));
    expected_results.push_back(payload);
    const std::string key = "key " + std::to_string(i % 7);
    const std::string value = "value " + std::to_string(i);
    const bool tombstone = i % 5 == 0;
    ASSERT_TRUE(sender->send(state, 0, &key, tombstone ? nullptr : &value));
    expected_keys.push_back(key);
  }
  const std::string too_large(4000, 'y');
  EXPECT_FALSE(sender->send(results, RdKafka::Topic::PARTITION_UA, nullptr, &too_large));
  commit(*sender);

  EXPECT_EQ(testing::payloads(read_topic(cluster->bootstraps(), results)), expected_results);
  const auto state_records = read_topic(cluster->bootstraps(), state);
  EXPECT_EQ(testing::keys(state_records), expected_keys);
  ASSERT_EQ(state_records.size(), 700u);
  EXPECT_EQ(state_records[5].payload, "");
  EXPECT_EQ(state_records[6].payload, "value 6");
}

// Messages queued in a transaction that is then aborted never reach a later
// one, even those still waiting on our side when the abort came.
TEST_F(TransactionalProducer, AnAbortDropsTheMessagesQueuedForTheTransaction) {
  const auto results = topic("results");
  auto sender = producer();
  sender->begin();
  const std::string dropped = "dropped";
  ASSERT_TRUE(sender->send(results, RdKafka::Topic::PARTITION_UA, nullptr, &dropped));
  sender->abort();
  sender->begin();
  const std::string kept = "kept";
  ASSERT_TRUE(sender->send(results, RdKafka::Topic::PARTITION_UA, nullptr, &kept));
  commit(*sender);
  EXPECT_EQ(testing::payloads(read_topic(cluster->bootstraps(), results)), (Texts{"kept"}));
}

}  // namespace
}  // namespace virelle
