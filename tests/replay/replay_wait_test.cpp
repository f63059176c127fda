// A replay worker's wait: it serves the producer while it waits, so that a failed delivery ends it at once, and
// it ends at once when the replay is stopped.

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "generator/event.hpp"
#include "generator/kafka_producer.hpp"
#include "generator/replay_wait.hpp"
#include "tests/support/local_address.hpp"

namespace virelle {
namespace {

using test_support::closed_local_address;

using namespace std::chrono_literals;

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
