// The generator's producer without an external broker: librdkafka's in-process mock cluster
// ("test.mock.num.brokers") or a local port on which nothing listens.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "generator/kafka_producer.hpp"

namespace virelle::kafka {
namespace {

// A loopback address on which nothing accepts connections: a port the kernel handed out and that was closed again.
std::string closed_local_address() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot reserve a local port");
  }
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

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

// A one-message local queue is full at every second produce(); every message must still get through.
TEST(KafkaProducer, WaitsOutAFullLocalQueueAndDeliversEverything) {
  Producer producer(Configuration{{"test.mock.num.brokers", "1"},
                                  {"queue.buffering.max.messages", "1"},
                                  {"log.connection.close", false}});
  MessageBuilder builder("full-queue");
  constexpr int count = 200;
  for (int i = 0; i < count; ++i) producer.produce(builder.key("0").payload("message " + std::to_string(i)));
  producer.flush();
  EXPECT_EQ(producer.delivered(), static_cast<std::uint64_t>(count));
}

// librdkafka retries until "message.timeout.ms"; after that the report is final and must end the caller.
TEST(KafkaProducer, FlushThrowsWhenAMessageCannotBeDelivered) {
  Producer producer(Configuration{{"metadata.broker.list", closed_local_address()},
                                  {"message.timeout.ms", "300"},
                                  {"log_level", "0"}});
  producer.produce(MessageBuilder("lost-topic").key("3").payload("p"));
  try {
    producer.flush();
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Delivery to topic \"lost-topic\" failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
  }
  EXPECT_EQ(producer.delivered(), 0u);
}

}  // namespace
}  // namespace virelle::kafka
