/*
 * Checks which partition count, topics and help flag parse_broker_options yields, and which errors
 * it raises for bad arguments.
 */
#include "tools/embedded_broker/broker_options.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using virelle::tools::parse_broker_options;

TEST(BrokerOptions, DefaultsToOnePartitionAndNoTopic) {
    const auto options = parse_broker_options({});
    EXPECT_EQ(options.partitions, 1);
    EXPECT_TRUE(options.topics.empty());
    EXPECT_FALSE(options.help);
}

TEST(BrokerOptions, ReadsPartitionsInBothFormsAndTopicsInOrder) {
    // The option stands between two topics, so 4 must be taken as its value and not as a topic.
    auto options = parse_broker_options({"tweets", "--partitions", "4", "series"});
    EXPECT_EQ(options.partitions, 4);
    EXPECT_EQ(options.topics, (std::vector<std::string>{"tweets", "series"}));
    options = parse_broker_options({"--partitions=7", "a"});
    EXPECT_EQ(options.partitions, 7);
    EXPECT_EQ(options.topics, (std::vector<std::string>{"a"}));
}

TEST(BrokerOptions, RejectsBadInputNamingIt) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // "3x" shows that a leading number is not enough, and "--partitions=-2" that the joined form
    // is checked as well.
    const Case cases[] = {
        {{"--partitions"}, "option --partitions needs a value"},
        {{"--partitions", "0"}, "invalid value \"0\" for --partitions"},
        {{"--partitions", "3x"}, "invalid value \"3x\" for --partitions"},
        {{"--partitions=-2"}, "invalid value \"-2\" for --partitions"},
        {{"--brokers", "2"}, "unknown option \"--brokers\""},
    };
    for (const auto& c : cases) {
        try {
            parse_broker_options(c.args);
            // Reached only when nothing was thrown; ADD_FAILURE does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted " << c.args.front();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}
