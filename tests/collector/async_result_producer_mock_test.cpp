// The at-least-once mode's producer of results against an in-process mock
// cluster: when a result counts, what a failed or refused delivery does, and
// when a send waits.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kafka/async_result_producer.hpp"
#include "mock_cluster.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using testing::MockCluster;
using testing::read_topic;
using testing::Keys;
using testing::Texts;

constexpr std::int16_t produce_request = 0;  // the Kafka protocol's number of ProduceRequest

// Runs `call`, which must throw kafka_error with exactly `message`.
void expect_kafka_error(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const kafka_error& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

std::string refusal_line(const std::string& topic, const std::string& cid, std::size_t bytes) {
  return "collector: result refused for its size: topic \"" + topic + "\", cascade " + cid + ", " +
         std::to_string(bytes) +
         " bytes (raise the topic's max.message.bytes, and message.max.bytes in [producerConfig])\n";
}

class ResultProducer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster = std::make_unique<MockCluster>(); }
  static void TearDownTestSuite() { cluster.reset(); }

  // A fresh topic per test and role.
  static std::string topic(const std::string& role) {
    const std::string name = role + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    cluster->createTopic(name);
    return name;
  }
  static Configuration client(Configuration more = {}) {
    Configuration options{{"bootstrap.servers", cluster->bootstraps()}};
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }
  // Messages wait ten seconds in the client before they leave, unless a flush
  // sends them at once: under way for as long as a test looks.
  static Configuration lingering() { return client({{"linger.ms", "10000"}}); }

  static std::uint64_t published_total(const work_figures& figures) {
    return figures.partial_series + figures.final_series + figures.size_messages;
  }

  static std::unique_ptr<MockCluster> cluster;
};

std::unique_ptr<MockCluster> ResultProducer::cluster;

TEST_F(ResultProducer, ResultsCountOnceTheirDeliveryIsReportedEachInItsFigure) {
  const auto series = topic("series");
  const auto sizes = topic("sizes");
  work_figures delivered;
  std::ostringstream log;
  async_result_producer producer(lingering(), &delivered, {}, log);
  const std::string window = "600.000000";
  EXPECT_TRUE(producer.send(series, nullptr, "partial", "7", result_kind::partial_series));
  EXPECT_TRUE(producer.send(series, nullptr, "final", "7", result_kind::final_series));
  EXPECT_TRUE(producer.send(sizes, &window, "size", "7", result_kind::size_message));
  producer.serve();
  EXPECT_EQ(producer.inFlight(), 3u);
  EXPECT_EQ(published_total(delivered), 0u) << "counted before its delivery was reported";

  producer.flush_and_check();
  EXPECT_EQ(producer.inFlight(), 0u);
  EXPECT_EQ(delivered.partial_series, 1u);
  EXPECT_EQ(delivered.final_series, 1u);
  EXPECT_EQ(delivered.size_messages, 1u);
  const auto series_records = read_topic(cluster->bootstraps(), series);
  EXPECT_EQ(testing::payloads(series_records), (Texts{"partial", "final"}));
  EXPECT_EQ(testing::keys(series_records), (Keys{std::nullopt, std::nullopt}));
  EXPECT_EQ(testing::keys(read_topic(cluster->bootstraps(), sizes)), (Keys{window}));
  EXPECT_EQ(log.str(), "");
}

// A result the broker does not take is never delivered: it does not count, and
// from then on no check passes, so that no offset after its event is committed.
TEST_F(ResultProducer, AFailedDeliveryIsNotCountedAndFailsEveryLaterCheck) {
  const auto series = topic("series");
  work_figures delivered;
  std::ostringstream log;
  async_result_producer producer(client(), &delivered, {}, log);
  producer.send(series, nullptr, "first", "1", result_kind::final_series);
  producer.flush_and_check();
  // The next produce request is refused with an error the client does not retry.
  rd_kafka_mock_push_request_errors(cluster->get(), produce_request, 1, RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED);
  producer.send(series, nullptr, "second", "2", result_kind::final_series);
  const std::string failure =
      "delivering a result to topic \"" + series + "\" (cascade 2): Broker: Topic authorization failed";
  expect_kafka_error([&] { producer.flush_and_check(); }, failure);
  EXPECT_EQ(delivered.final_series, 1u);

  expect_kafka_error([&] { producer.flush_and_check(); }, failure);
  expect_kafka_error([&] { producer.serve(); }, failure);
  expect_kafka_error([&] { producer.send(series, nullptr, "third", "3", result_kind::final_series); }, failure);
  EXPECT_EQ(log.str(), "");
}

// Refused for its size, by the client when the result is sent or by the broker
// in the result's delivery report: either way one line with the cascade, a
// count, and the collector goes on.
TEST_F(ResultProducer, ARefusalForSizeIsWrittenAndCountedAndNotAFailure) {
  const struct {
    const char* name;
    Configuration options;
    bool broker_refuses;  // otherwise the client does, at once
  } cases[] = {
      {"refused by the client", {{"message.max.bytes", "1000"}}, false},
      {"refused by the broker", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto series = topic(std::string("series-") + (c.broker_refuses ? "broker" : "client"));
    work_figures delivered;
    std::ostringstream log;
    async_result_producer producer(client(c.options), &delivered, {}, log);
    if (c.broker_refuses)
      rd_kafka_mock_push_request_errors(cluster->get(), produce_request, 1, RD_KAFKA_RESP_ERR_MSG_SIZE_TOO_LARGE);
    const std::string big(2000, 'x');
    EXPECT_EQ(producer.send(series, nullptr, big, "9", result_kind::final_series), c.broker_refuses);
    EXPECT_NO_THROW(producer.flush_and_check());
    EXPECT_EQ(log.str(), refusal_line(series, "9", big.size()));
    EXPECT_EQ(producer.refusedCount(series), 1u);
    EXPECT_EQ(published_total(delivered), 0u);
    // Counted by its kind, for the metrics.
    EXPECT_EQ(refused(delivered, result_kind::final_series), 1u);
    EXPECT_EQ(refused(delivered, result_kind::partial_series) + refused(delivered, result_kind::size_message), 0u);

    // The next result goes through.
    producer.send(series, nullptr, "small", "10", result_kind::final_series);
    EXPECT_NO_THROW(producer.flush_and_check());
    EXPECT_EQ(delivered.final_series, 1u);
    EXPECT_EQ(testing::payloads(read_topic(cluster->bootstraps(), series)), (Texts{"small"}));
  }
}

// With flush_each_result a send returns once its result is delivered (the
// design's timing); without, the result is still under way.
TEST_F(ResultProducer, FlushEachResultDeliversBeforeTheSendReturns) {
  for (const bool flush_each : {true, false}) {
    SCOPED_TRACE(flush_each ? "flush_each_result" : "asynchronous");
    const auto series = topic(flush_each ? "series-each" : "series-async");
    work_figures delivered;
    std::ostringstream log;
    async_result_producer producer(lingering(), &delivered, {.flush_each_result = flush_each}, log);
    producer.send(series, nullptr, "one", "1", result_kind::final_series);
    EXPECT_EQ(producer.inFlight(), flush_each ? 0u : 1u);
    EXPECT_EQ(delivered.final_series, flush_each ? 1u : 0u);
    producer.flush_and_check();
    EXPECT_EQ(delivered.final_series, 1u);
  }
}

// A client queue with room for one message: every send waits for room
// instead of failing, and everything arrives in the order sent.
TEST_F(ResultProducer, AFullQueueMakesTheSendWaitForRoom) {
  const auto series = topic("series");
  work_figures delivered;
  std::ostringstream log;
  async_result_producer producer(client({{"queue.buffering.max.messages", "1"}}), &delivered, {}, log);
  const Texts sent{"a", "b", "c", "d", "e"};
  for (const auto& payload : sent) EXPECT_TRUE(producer.send(series, nullptr, payload, "1", result_kind::partial_series));
  producer.flush_and_check();
  EXPECT_EQ(delivered.partial_series, sent.size());
  EXPECT_EQ(testing::payloads(read_topic(cluster->bootstraps(), series)), sent);
}

TEST_F(ResultProducer, ResultsStillUnderWayAtTheFlushTimeoutAreAnErrorNamingTheirTopics) {
  MockCluster unreachable;
  unreachable.createTopic("never-a");
  unreachable.createTopic("never-b");
  work_figures delivered;
  std::ostringstream log;
  async_result_producer producer({{"bootstrap.servers", unreachable.bootstraps()}}, &delivered,
                                 {.flush_timeout = 1500ms}, log);
  rd_kafka_mock_broker_set_down(unreachable.get(), 1);
  for (const std::string topic : {"never-a", "never-b", "never-a"})
    producer.send(topic, nullptr, "lost?", "1", result_kind::final_series);
  expect_kafka_error([&] { producer.flush_and_check(); },
                     "flushing the results to topics \"never-a\", \"never-b\" (3 undelivered after 1500 ms): Local: "
                     "Timed out");
  EXPECT_EQ(published_total(delivered), 0u);
}

}  // namespace
}  // namespace virelle
