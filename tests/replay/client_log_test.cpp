// The Kafka client's reports reduced to one line per problem: how a client text is read, how often the same problem
// is written, and what a producer facing a broker that cannot be reached writes.

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "generator/client_log.hpp"
#include "generator/kafka_producer.hpp"
#include "tests/support/local_address.hpp"

namespace virelle::kafka {
namespace {

using test_support::closed_local_address;

using namespace std::chrono_literals;

TEST(ClientProblem, KeepsTheBrokerAndTheProblemWithoutTheirVaryingParts) {
  struct Case {
    const char* text;
    ClientProblem expected;
  };
  const Case cases[] = {
      {"[thrd:127.0.0.1:9/bootstrap]: 127.0.0.1:9/bootstrap: Connect to ipv4#127.0.0.1:9 failed: Connection refused "
       "(after 0ms in state CONNECT)",
       {"127.0.0.1:9", "Connect to ipv4#127.0.0.1:9 failed: Connection refused"}},
      // The error event of the same problem, a later repetition of it.
      {"127.0.0.1:9/bootstrap: Connect to ipv4#127.0.0.1:9 failed: Connection refused (after 1ms in state CONNECT, 1 "
       "identical error(s) suppressed)",
       {"127.0.0.1:9", "Connect to ipv4#127.0.0.1:9 failed: Connection refused"}},
      {"nosuchhost.invalid:9092/bootstrap: Failed to resolve 'nosuchhost.invalid:9092': Name or service not known "
       "(after 2ms in state CONNECT)",
       {"nosuchhost.invalid:9092", "Failed to resolve 'nosuchhost.invalid:9092': Name or service not known"}},
      {"kafka-1:9092/1: Receive failed: Disconnected", {"kafka-1:9092", "Receive failed: Disconnected"}},
      // No broker prefix: the configured list stands for the broker.
      {"Fatal error: Broker: Out of order sequence number",
       {"a:1,b:2", "Fatal error: Broker: Out of order sequence number", false}},
      {"Topic t: partition count changed", {"a:1,b:2", "Topic t: partition count changed", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto problem = client_problem(c.text, "a:1,b:2");
    EXPECT_EQ(problem.broker, c.expected.broker);
    EXPECT_EQ(problem.what, c.expected.what);
    EXPECT_EQ(problem.names_broker, c.expected.names_broker);
  }
}

TEST(ProblemLines, WritesTheSameProblemAtMostOncePerInterval) {
  std::ostringstream out;
  auto now = ProblemLines::Clock::time_point{};
  ProblemLines lines(out, "generator: ", 10s, [&] { return now; });
  const ClientProblem refused{"h:1", "Connection refused"};
  EXPECT_TRUE(lines.report(refused));
  now += 9s;
  EXPECT_FALSE(lines.report(refused));
  EXPECT_TRUE(lines.report({"h:2", "Connection refused"})) << "another broker is another problem";
  EXPECT_TRUE(lines.report({"h:1", "Name or service not known"})) << "another text is another problem";
  now += 1s;
  EXPECT_TRUE(lines.report(refused)) << "ten seconds after the last line";
  EXPECT_TRUE(lines.report({"h:1,h:2", "Fatal error", false}));
  EXPECT_EQ(out.str(),
            "generator: Kafka broker h:1: Connection refused\n"
            "generator: Kafka broker h:2: Connection refused\n"
            "generator: Kafka broker h:1: Name or service not known\n"
            "generator: Kafka broker h:1: Connection refused\n"
            "generator: Kafka client for brokers h:1,h:2: Fatal error\n");
}

// The brokers come from the parameter file, the problem from the client or from a broker: both are
// shown escaped.
TEST(ProblemLines, WritesTheBrokerAndTheProblemEscaped) {
  std::ostringstream out;
  ProblemLines lines(out, "generator: ");
  EXPECT_TRUE(lines.report({"h\x1b]0;PWNED\x07:1", "Broker: \xc2\x9b" "2J refused\n"}));
  EXPECT_TRUE(lines.report({"a:1,b\x9b:2", "Fatal\terror", false}));
  EXPECT_EQ(out.str(),
            "generator: Kafka broker h\\x1b]0;PWNED\\x07:1: Broker: \\u009b2J refused\\n\n"
            "generator: Kafka client for brokers a:1,b\\x9b:2: Fatal\\terror\n");
}

// The client logs and reports a refused connection several times (its log line and its error event, then again
// at every reconnection); one line names the broker.
TEST(ClientLog, AProducerThatCannotConnectWritesOneLineNamingTheBroker) {
  const std::string address = closed_local_address();
  std::ostringstream out;
  ProblemLines lines(out, "generator: ");
  ClientLog log(lines, address);
  Producer producer(Configuration{{"metadata.broker.list", address}, {"reconnect.backoff.max.ms", "100"}},
                    ProducerHooks{.client_events = &log});
  producer.produce(MessageBuilder("t").key("0").payload("p"));
  for (int i = 0; i < 15; ++i) producer.poll(100ms);
  EXPECT_EQ(out.str(), "generator: Kafka broker " + address + ": Connect to ipv4#" + address +
                           " failed: Connection refused\n");
  // Kept for the progress lines, whether written or not.
  const auto last = log.last_problem();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->broker, address);
  EXPECT_EQ(last->what, "Connect to ipv4#" + address + " failed: Connection refused");
  producer.deliver_within(0ms);
}

TEST(ClientLog, KnowsNoProblemBeforeTheClientReportsOne) {
  std::ostringstream out;
  ProblemLines lines(out, "generator: ");
  const ClientLog log(lines, "a:1");
  EXPECT_EQ(log.last_problem(), std::nullopt);
}

}  // namespace
}  // namespace virelle::kafka
