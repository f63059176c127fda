// The real broker run by scripts/kafka: `./run test` starts it and sets VIRELLE_KAFKA_BOOTSTRAP;
// without that variable these tests skip themselves.
#include "tests/support/kafka_env.hpp"
#include "tests/support/topic_io.hpp"
#include "tests/support/command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace virelle::test_support;
using virelle::test_support::run_command;

namespace {

const std::string kafka_script = std::string(VIRELLE_SOURCE_DIR) + "/scripts/kafka";

class RealKafka : public ::testing::Test {
protected:
    void SetUp() override {
        const auto address = real_kafka_bootstrap();
        if (!address) GTEST_SKIP() << kafka_bootstrap_variable << " is not set (./run test sets it)";
        bootstrap_ = *address;
    }
    std::string bootstrap_;
};

// True once process `pid` has ended: gone, or a zombie not yet reaped.
bool has_ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && line.compare(close_paren + 2, 1, "Z") == 0;
}

std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

}  // namespace

TEST_F(RealKafka, KcatProducesToANewTopicAndAnotherClientReadsIt) {
    const auto topic = unique_topic_name("kcat-produce");
    const auto produced =
        run_command({KCAT_PROGRAM, "-b", bootstrap_, "-P", "-t", topic, "-K", ":"}, "a:one\nb:two\na:three\n");
    ASSERT_EQ(produced.status, 0) << produced.errors;
    const auto messages = read_topic(bootstrap_, topic, {.count = 3, .idle = 20s});
    ASSERT_EQ(messages.size(), 3u);
    std::vector<std::string> seen;
    for (const auto& m : messages) seen.push_back(m.key.value_or("?") + "=" + m.payload);
    // Auto-created topics have one partition: the order is the produced order.
    EXPECT_EQ(seen, (std::vector<std::string>{"a=one", "b=two", "a=three"}));
}

TEST_F(RealKafka, CreateTopicSetsThePartitionCountAndKcatConsumesInAGroup) {
    const auto topic = unique_topic_name("grouped");
    const auto created = run_command({kafka_script, "create-topic", topic, "3"}, {},
                                     {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    ASSERT_EQ(created.status, 0) << created.errors;
    const auto listing = run_command({KCAT_PROGRAM, "-b", bootstrap_, "-L", "-t", topic});
    EXPECT_NE(listing.output.find("topic \"" + topic + "\" with 3 partitions"), std::string::npos)
        << listing.output;

    std::vector<OutgoingMessage> messages;
    std::set<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        messages.push_back({"key" + std::to_string(i % 7), "value " + std::to_string(i)});
        expected.insert(*messages.back().key + "=" + messages.back().payload);
    }
    produce_messages(bootstrap_, topic, messages);
    const auto consumed = run_command({KCAT_PROGRAM, "-b", bootstrap_, "-G", topic + "-group", "-X",
                                       "auto.offset.reset=earliest", "-e", "-q", "-f", "%k=%s\n", topic});
    ASSERT_EQ(consumed.status, 0) << consumed.errors;
    EXPECT_EQ(lines_of(consumed.output), expected);
}

TEST_F(RealKafka, CreateTopicRejectsBadArgumentsNamingThem) {
    const auto bad_name = run_command({kafka_script, "create-topic", "no spaces", "2"}, {},
                                      {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    EXPECT_EQ(bad_name.status, 1);
    EXPECT_NE(bad_name.errors.find("invalid topic name \"no spaces\""), std::string::npos) << bad_name.errors;
    const auto bad_count = run_command({kafka_script, "create-topic", "fine", "zero"}, {},
                                       {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    EXPECT_EQ(bad_count.status, 1);
    EXPECT_NE(bad_count.errors.find("invalid partition count \"zero\""), std::string::npos) << bad_count.errors;
}

// A second broker on other ports and its own folder: start, status, stop and status again.
TEST_F(RealKafka, ScriptStartsReportsAndStopsItsOwnBroker) {
    const int port = std::stoi(bootstrap_.substr(bootstrap_.rfind(':') + 1)) + 2;
    const auto dir = std::filesystem::temp_directory_path() / ("kafka-lifecycle-" + std::to_string(getpid()));
    const std::map<std::string, std::string> env{{"VIRELLE_KAFKA_PORT", std::to_string(port)},
                                                 {"VIRELLE_KAFKA_CONTROLLER_PORT", std::to_string(port + 1)},
                                                 {"VIRELLE_KAFKA_DIR", dir.string()}};
    const std::string address = "127.0.0.1:" + std::to_string(port);

    const auto started = run_command({kafka_script, "start"}, {}, env);
    ASSERT_EQ(started.status, 0) << started.errors;
    EXPECT_EQ(started.output, address + "\n");
    const auto again = run_command({kafka_script, "start"}, {}, env);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, address + "\n");
    EXPECT_NE(again.errors.find("already running"), std::string::npos) << again.errors;

    const auto running = run_command({kafka_script, "status"}, {}, env);
    EXPECT_EQ(running.status, 0);
    EXPECT_NE(running.output.find("running (pid "), std::string::npos) << running.output;
    const auto listing = run_command({KCAT_PROGRAM, "-b", address, "-L"});
    EXPECT_EQ(listing.status, 0);

    const auto pid = std::stoi(running.output.substr(running.output.find("pid ") + 4));
    const auto stopped = run_command({kafka_script, "stop"}, {}, env);
    EXPECT_EQ(stopped.status, 0) << stopped.errors;
    EXPECT_TRUE(has_ended(pid)) << "stop returned before the broker ended";
    const auto after = run_command({kafka_script, "status"}, {}, env);
    EXPECT_EQ(after.status, 3);
    EXPECT_EQ(after.output, "not running\n");
    std::filesystem::remove_all(dir);
}
