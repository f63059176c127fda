// The broker endpoints against an in-process mock cluster.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kafka/blocking_producer.hpp"
#include "collectorParams.hpp"
#include "mock_cluster.hpp"
#include "temp_file.hpp"
#include "virelleConsumer.hpp"
#include "virelleProducer.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;
using testing::MockCluster;
using testing::read_topic;
using testing::TempFile;

// Exercises the producers and the consumer directly, with the real client library talking to a
// mock cluster inside the test process. Sent messages are read back from the cluster and compared
// by key and exact payload; failures are provoked through the mock or through bad settings, and
// the text of the resulting kafka_error is compared. The suite shares one cluster, so each test
// works on topics named after itself, and the test that takes a broker down uses a cluster of its
// own.
bool starts_with(const char* text, const std::string& prefix) { return std::string(text).starts_with(prefix); }
bool contains(const char* text, const std::string& part) { return std::string(text).find(part) != std::string::npos; }

using testing::Keys;
using testing::Texts;

// Two tweets at 100 and 160 with magnitudes 3 and 1 under the id 42. The expected texts below
// follow from these: n_tot 2, t_end 160 and two entries in times and magnitudes.
std::shared_ptr<tweetCascade> sample_cascade() {
  Tweet first;
  first.type = "tweet";
  first.msg = "hello";
  first.t = 100;
  first.m = 3;
  auto cascade = std::make_shared<tweetCascade>("42", first, 1800);
  Tweet second = first;
  second.t = 160;
  second.m = 1;
  cascade->update(second);
  return cascade;
}

class Endpoints : public ::testing::Test {
 protected:
  // Started once for the suite, not per test; what one test leaves in the cluster is therefore
  // still there for the next.
  static void SetUpTestSuite() { cluster = std::make_unique<MockCluster>(); }
  static void TearDownTestSuite() { cluster.reset(); }

  // A fresh topic per test.
  std::string topic(const std::string& role) {
    // For example "series-SeriesPostHasNoKey". The role keeps two topics of one test apart, the
    // test's name those of different tests.
    const std::string name = role + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    cluster->createTopic(name);
    return name;
  }
  Configuration client() const { return {{"bootstrap.servers", cluster->bootstraps()}}; }

  static std::unique_ptr<MockCluster> cluster;
};

std::unique_ptr<MockCluster> Endpoints::cluster;

TEST_F(Endpoints, SeriesPostHasNoKey) {
  const auto series = topic("series");
  serie_Producer producer(series, client());
  // In the text form the source and the final flag leave no trace: the two payloads differ only in
  // T_obs.
  EXPECT_TRUE(producer.post(sample_cascade(), 600, {.source = 3, .final = false}));
  EXPECT_TRUE(producer.post(sample_cascade(), 160, {.source = 3, .final = true}));
  const auto records = read_topic(cluster->bootstraps(), series);
  EXPECT_EQ(testing::keys(records), (Keys{std::nullopt, std::nullopt}));
  EXPECT_EQ(testing::payloads(records),
            (Texts{"{\"type\": \"serie\", \"cid\":42,\"msg\":hello,\"T_obs\":600.000000,"
                   "\"times\":[100.000000,160.000000],\"magnitudes\":[3.000000,1.000000]}",
                   "{\"type\": \"serie\", \"cid\":42,\"msg\":hello,\"T_obs\":160.000000,"
                   "\"times\":[100.000000,160.000000],\"magnitudes\":[3.000000,1.000000]}"}));
}

TEST_F(Endpoints, SizePostSendsOneMessagePerWindowKeyedByTheWindow) {
  const auto sizes = topic("sizes");
  size_Producer producer(sizes, client());
  // The result is the number of messages sent. A window given twice is sent twice, and an empty
  // list sends nothing.
  EXPECT_EQ(producer.post(sample_cascade(), {600, 1200, 600}, 3), 3u);
  EXPECT_EQ(producer.post(sample_cascade(), {}, 3), 0u);
  const auto records = read_topic(cluster->bootstraps(), sizes);
  EXPECT_EQ(testing::keys(records), (Keys{"600.000000", "1200.000000", "600.000000"}));
  const std::string size = "{\"type\": \"size\", \"cid\":42,\"n_tot\":2,\"t_end\":160.000000}";
  EXPECT_EQ(testing::payloads(records), (Texts{size, size, size}));
}

// The JSON form: the cascade id and the message quoted, "final" on series, "source" and "info" on
// both.
TEST_F(Endpoints, JsonFormatQuotesTheTextsAndTellsFinalSourceAndInfo) {
  const auto series = topic("series");
  const auto sizes = topic("sizes");
  serie_Producer serie_producer(series, client(), result_format::json);
  size_Producer size_producer(sizes, client(), result_format::json);
  const auto cascade = sample_cascade();
  // The quote and the newline need escaping in JSON, so the expected payloads hold \" and \n as
  // two characters each.
  cascade->msg = "say \"hi\"\n";
  cascade->info = "cascade=8";
  serie_producer.post(cascade, 600, {.source = 3, .final = false});
  serie_producer.post(cascade, 160, {.source = 3, .final = true});
  size_producer.post(cascade, {600}, 3);
  const std::string numbers = "\"times\":[100.000000,160.000000],\"magnitudes\":[3.000000,1.000000]";
  EXPECT_EQ(testing::payloads(read_topic(cluster->bootstraps(), series)),
            (Texts{"{\"type\": \"serie\", \"cid\":\"42\",\"msg\":\"say \\\"hi\\\"\\n\",\"T_obs\":600.000000," + numbers +
                       ",\"final\":false,\"source\":3,\"info\":\"cascade=8\"}",
                   "{\"type\": \"serie\", \"cid\":\"42\",\"msg\":\"say \\\"hi\\\"\\n\",\"T_obs\":160.000000," + numbers +
                       ",\"final\":true,\"source\":3,\"info\":\"cascade=8\"}"}));
  EXPECT_EQ(testing::payloads(read_topic(cluster->bootstraps(), sizes)),
            (Texts{"{\"type\": \"size\", \"cid\":\"42\",\"n_tot\":2,\"t_end\":160.000000,\"source\":3,"
                   "\"info\":\"cascade=8\"}"}));
}

TEST_F(Endpoints, ProducersTakeTheirTopicFromTheKind) {
  const TempFile file("[kafka]\nbrokers=" + cluster->bootstraps() +
                      "\n[topic]\nin=i\nout_series=the-series\nout_properties=the-sizes\n");
  const params::collector config(file.path());
  // The second argument is a key of the [topic] section and decides alone: a series producer given
  // out_properties gets the sizes topic.
  EXPECT_EQ(serie_Producer(config, "out_series").topicName(), "the-series");
  EXPECT_EQ(size_Producer(config, "out_properties").topicName(), "the-sizes");
  EXPECT_EQ(serie_Producer(config, "out_properties").topicName(), "the-sizes");
  // A key that the section does not set gives an empty name, not an exception.
  EXPECT_EQ(size_Producer(config, "series").topicName(), "");
}

TEST_F(Endpoints, FailedDeliveryIsAnError) {
  const auto series = topic("series");
  serie_Producer producer(series, client());
  // Produce requests are refused with an error the client does not retry.
  rd_kafka_mock_push_request_errors(cluster->get(), 0 /* Produce request */, 1,
                                    RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED);
  try {
    // The exception comes out of post itself, so post waits for the delivery's outcome before it
    // returns.
    producer.post(sample_cascade(), 1, {});
    FAIL() << "no exception";
  } catch (const kafka_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "delivering a message to topic \"" + series + "\": Broker: Topic authorization failed");
  }
}

TEST_F(Endpoints, UndeliveredMessageAtTheFlushTimeoutIsAnError) {
  // A separate cluster, because its only used broker is put down and would be missing for the
  // other tests.
  MockCluster unreachable;
  const std::string name = "never";
  unreachable.createTopic(name);
  blocking_producer producer({{"bootstrap.servers", unreachable.bootstraps()}}, 1500ms);
  // Done before the send, so the message stays queued in the client until the 1500 ms given to the
  // producer are over.
  rd_kafka_mock_broker_set_down(unreachable.get(), 1);
  const std::string payload = "lost?";
  try {
    producer.send(name, nullptr, payload);
    FAIL() << "no exception";
  } catch (const kafka_error& error) {
    EXPECT_EQ(std::string(error.what()), "flushing a message to topic \"never\" (waited 1500 ms): Local: Timed out");
  }
}

TEST_F(Endpoints, RefusedOptionIsNamed) {
  try {
    // The constructor throws, before anything is sent; the message names the option and adds the
    // client's own reason.
    serie_Producer producer("t", {{"bootstrap.servers", cluster->bootstraps()}, {"no.such.option", "1"}});
    FAIL() << "no exception";
  } catch (const kafka_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "setting client option \"no.such.option\": No such configuration property: \"no.such.option\"");
    EXPECT_TRUE(contains(error.what(), "no.such.option")) << error.what();
  }
}

TEST_F(Endpoints, ConsumerWithoutGroupIsRefused) {
  // The file sets the offset reset but no group_id, which the client requires for a consumer.
  const TempFile file("[kafka]\nbrokers=" + cluster->bootstraps() +
                      "\n[topic]\nin=i\n[consumerConfig]\noffset_reset=earliest\n");
  try {
    tweetConsumer consumer{params::collector(file.path())};
    FAIL() << "no exception";
  } catch (const kafka_error& error) {
    // Only the beginning and the option's name are compared, as the rest is the client library's
    // wording.
    EXPECT_TRUE(starts_with(error.what(), "creating the consumer: ")) << error.what();
    EXPECT_TRUE(contains(error.what(), "group.id")) << error.what();
  }
}

TEST_F(Endpoints, BadOffsetResetIsNamed) {
  const TempFile file("[kafka]\nbrokers=" + cluster->bootstraps() +
                      "\n[topic]\nin=i\n[consumerConfig]\noffset_reset=sometimes\ngroup_id=g\n");
  try {
    tweetConsumer consumer{params::collector(file.path())};
    FAIL() << "no exception";
  } catch (const kafka_error& error) {
    // The client's reason quotes the value, which an error never shows.
    EXPECT_EQ(std::string(error.what()), "setting client option \"auto.offset.reset\": Invalid value \"***\" for "
                                         "configuration property \"auto.offset.reset\"");
  }
}

TEST_F(Endpoints, ConsumerReadsOnlyItsTopicFromTheStart) {
  const auto input = topic("input");
  const auto other = topic("other");
  blocking_producer feeder(client());
  const std::string keys[] = {"0", "1"};
  // Each send blocks until its message is delivered, so all three are in the cluster, in this
  // order, before the consumer exists.
  feeder.send(input, &keys[0], "first");
  feeder.send(other, &keys[0], "elsewhere");
  feeder.send(input, &keys[1], "second");

  const TempFile file("[kafka]\nbrokers=" + cluster->bootstraps() + "\n[topic]\nin=" + input +
                      "\n[consumerConfig]\noffset_reset=earliest\ngroup_id=reader-" + input + "\n");
  tweetConsumer consumer{params::collector(file.path())};
  EXPECT_EQ(consumer.topicName(), input);
  // Creating the consumer does not subscribe it; without this call the polls would bring no
  // messages.
  consumer.subscribeTopic();

  std::vector<std::string> seen;
  // The group's first join takes a few seconds on the mock cluster; the
  // deadline only guards against a hang.
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (seen.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    const auto message = consumer.poll(200ms);
    // poll returns a message object even when nothing arrived; a timeout is told by its error code
    // and must be passed over before the key or payload is touched.
    if (message->err() != RdKafka::ERR_NO_ERROR) continue;
    EXPECT_EQ(message->topic_name(), input);
    // The payload has no terminating zero, so its length must be given. The key can be
    // dereferenced because every message fed here has one.
    seen.push_back(*message->key() + ":" +
                   std::string(static_cast<const char*>(message->payload()), message->len()));
  }
  // Nothing else arrives: the other topic is not subscribed.
  for (int i = 0; i < 5; ++i) {
    // Five polls of 200 ms make about a second in which "elsewhere" would have shown up.
    const auto message = consumer.poll(200ms);
    EXPECT_NE(message->err(), RdKafka::ERR_NO_ERROR) << "unexpected message on " << message->topic_name();
  }
  consumer.close();
  EXPECT_EQ(seen, (Texts{"0:first", "1:second"}));
}

}  // namespace
}  // namespace virelle
