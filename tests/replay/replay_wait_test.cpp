// A replay worker's wait: it serves the producer while it waits, so that a failed delivery ends it at once, and
// it ends at once when the replay is stopped.

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "generator/event.hpp"
#include "generator/kafka_producer.hpp"
#include "generator/replay_wait.hpp"

namespace virelle {
namespace {

using namespace std::chrono_literals;

std::string closed_local_address() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot reserve a local port");
  }
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

kafka::Configuration unreachable(const std::string& address) {
  return kafka::Configuration{{"metadata.broker.list", address}, {"message.timeout.ms", "300"}, {"log_level", "0"}};
}

// However long the wait (an hour here), a failed delivery ends it: the test would hang otherwise.
TEST(WaitServingDeliveries, AFailedDeliveryEndsAWaitForADistantEvent) {
  const std::string address = closed_local_address();
  kafka::Producer producer(unreachable(address));
  ASSERT_TRUE(producer.produce(kafka::MessageBuilder("lost").key("0").payload("p")));
  WaitServingDeliveries wait(producer, std::stop_token{});
  try {
    wait(std::chrono::hours(1));
    FAIL() << "the wait ended without the failure";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Delivery to topic \"lost\" on brokers " + address + " failed: ", 0), 0u)
        << error.what();
  }
}

TEST(WaitServingDeliveries, AStopEndsAWaitForADistantEvent) {
  kafka::Producer producer(unreachable(closed_local_address()));
  std::stop_source stop;
  WaitServingDeliveries wait(producer, stop.get_token());
  wait(0ms);  // due at once: returns
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  EXPECT_THROW(wait(std::chrono::hours(1)), replay_stopped);
  EXPECT_THROW(wait(0ms), replay_stopped) << "once stopped, even an event that is due is not waited for";
}

}  // namespace
}  // namespace virelle
