// The embedded broker serves clients in other processes: kcat produces and consumes (also in a
// consumer group), and the test_support helpers read and write through it.
#include "tests/support/embedded_broker.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/topic_io.hpp"
#include "tests/support/command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using virelle::test_support::EmbeddedBroker;
using virelle::test_support::OutgoingMessage;
using virelle::test_support::produce_messages;
using virelle::test_support::read_topic;
using virelle::test_support::unique_topic_name;
using virelle::test_support::run_command;

namespace {

// Collects the lines as a multiset, so two outputs compare equal whatever the order of their
// lines, while a line delivered twice still shows. "a\nb\n" gives {"a", "b"}: after the last
// newline `start` equals the size and the loop ends without adding an empty line.
std::multiset<std::string> lines_of(const std::string& text) {
    std::multiset<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // With no newline left, `end` is npos and `end - start` is still a huge count, which
        // substr cuts to the rest of the text.
        lines.insert(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// A process that ended but was not yet reaped keeps its /proc entry with state Z; a reaped one has
// none, which leaves `line` empty and the search at npos. Both count as exited. Looking here does
// not reap the process, so its exit status stays available to whoever waits for it.
bool has_exited(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself contain ')', so the last one is
    // searched for. In "42 (a) b) Z 1" the state letter is two characters after it.
    const auto close_paren = line.rfind(')');
    return close_paren == std::string::npos || line.substr(close_paren + 2, 1) == "Z";
}

}  // namespace

TEST(EmbeddedBroker, CreatesTheNamedTopicsWithThePartitionCount) {
    EmbeddedBroker broker({"alpha", "beta"}, 3);
    // rfind with position 0 can match only at the start, so this is a prefix test; the port after
    // the colon is left open.
    EXPECT_EQ(broker.bootstrap().rfind("127.0.0.1:", 0), 0u) << broker.bootstrap();
    const auto listing = run_command({KCAT_PROGRAM, "-b", broker.bootstrap(), "-L"});
    ASSERT_EQ(listing.status, 0);
    EXPECT_NE(listing.output.find("topic \"alpha\" with 3 partitions"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("topic \"beta\" with 3 partitions"), std::string::npos) << listing.output;
}

TEST(EmbeddedBroker, KcatProducesAndAnotherProcessReadsEveryMessage) {
    EmbeddedBroker broker({"input"}, 2);
    // `-K :` makes kcat split each input line at the colon: "k1:first" becomes key k1 and payload
    // first.
    const auto produced = run_command({KCAT_PROGRAM, "-b", broker.bootstrap(), "-P", "-t", "input", "-K", ":"},
                                      "k1:first\nk2:second\nk1:third\n");
    ASSERT_EQ(produced.status, 0);

    const auto messages = read_topic(broker.bootstrap(), "input", {.count = 3, .idle = 10s});
    ASSERT_EQ(messages.size(), 3u);
    // The order between the two partitions is not fixed, so the whole set is compared without
    // order; only the messages of one key are compared in sequence below.
    std::multiset<std::string> seen;
    for (const auto& m : messages) {
        ASSERT_TRUE(m.key.has_value());
        seen.insert(*m.key + "=" + m.payload);
        EXPECT_GE(m.partition, 0);
        EXPECT_LT(m.partition, 2);
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"k1=first", "k2=second", "k1=third"}));
    // One key goes to one partition, in produced order.
    std::vector<std::string> k1_payloads;
    for (const auto& m : messages)
        if (m.key == "k1") k1_payloads.push_back(m.payload);
    EXPECT_EQ(k1_payloads, (std::vector<std::string>{"first", "third"}));
}

TEST(EmbeddedBroker, KcatConsumesInAConsumerGroupAndTheGroupKeepsItsOffsets) {
    EmbeddedBroker broker({"events"}, 2);
    std::vector<OutgoingMessage> messages;
    // The keys cycle through 0, 1 and 2, but each payload carries its own number, so all 20
    // expected lines differ.
    for (int i = 0; i < 20; ++i) messages.push_back({std::to_string(i % 3), "payload " + std::to_string(i)});
    produce_messages(broker.bootstrap(), "events", messages);

    // The mock cluster drops a departed member only when its session times out, and a new member's
    // join waits for that: a short session keeps the second run quick.
    const std::vector<std::string> group_consumer{
        KCAT_PROGRAM, "-b", broker.bootstrap(), "-G", "readers", "-X", "auto.offset.reset=earliest",
        "-X", "session.timeout.ms=6000", "-e", "-q", "-f", "%k=%s\n", "events"};
    const auto first = run_command(group_consumer);
    ASSERT_EQ(first.status, 0);
    std::multiset<std::string> expected;
    for (const auto& m : messages) expected.insert(*m.key + "=" + m.payload);
    EXPECT_EQ(lines_of(first.output), expected);

    // The group committed its offsets: a new member of the same group starts after them.
    produce_messages(broker.bootstrap(), "events", {{"x", "late"}});
    const auto second = run_command(group_consumer);
    ASSERT_EQ(second.status, 0);
    // If the first run had left no committed offsets, `earliest` would make this run print all 21
    // messages; the single late line shows that it resumed.
    EXPECT_EQ(lines_of(second.output), (std::multiset<std::string>{"x=late"}));
}

TEST(EmbeddedBroker, ProducersMayCreateTopicsByUsingThem) {
    EmbeddedBroker broker;
    const auto topic = unique_topic_name("auto");
    const auto produced = run_command({KCAT_PROGRAM, "-b", broker.bootstrap(), "-P", "-t", topic}, "only\n");
    ASSERT_EQ(produced.status, 0);
    const auto messages = read_topic(broker.bootstrap(), topic, {.count = 1, .idle = 10s});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload, "only");
    // Produced without `-K`, the message has a null key, which must come back as no value and not
    // as an empty string.
    EXPECT_FALSE(messages[0].key.has_value());
}

TEST(EmbeddedBroker, ReadingATopicThatNeverAppearsEndsAfterTheIdleLimit) {
    EmbeddedBroker broker;
    const auto start = std::chrono::steady_clock::now();
    const auto messages = read_topic(broker.bootstrap(), "absent", {.idle = 1s});
    EXPECT_TRUE(messages.empty());
    // The bound is far above the 1 s idle limit to leave room for connecting on a slow machine; it
    // only catches a read that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(EmbeddedBroker, ExitsWithStatusZeroOnSigtermAndOnSigint) {
    EmbeddedBroker terminated;
    EXPECT_EQ(terminated.stop(), 0);
    EXPECT_EQ(terminated.stop(), -1) << "a second stop has nothing to do";

    EmbeddedBroker interrupted;
    // The signal is sent directly, not through stop(), so that SIGINT alone has to end the broker.
    // The stop() at the end then has to report status 0 for a process that is already over.
    ASSERT_EQ(kill(interrupted.pid(), SIGINT), 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!has_exited(interrupted.pid()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(has_exited(interrupted.pid())) << "SIGINT did not end the broker";
    EXPECT_EQ(interrupted.stop(), 0);
}

TEST(EmbeddedBroker, BadCommandLineFailsBeforePrintingAnAddress) {
    const auto result = run_command({EmbeddedBroker::programPath(), "--partitions", "none"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "");
    try {
        // The constructor is expected to throw. FAIL() records a failure and returns from the test
        // without throwing, so it cannot land in the catch below.
        EmbeddedBroker broker({"t"}, 0);
        FAIL() << "started with 0 partitions";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("exited with status 2 before printing its address"), std::string::npos)
            << e.what();
    }
}
