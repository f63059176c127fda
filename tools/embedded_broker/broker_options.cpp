/*
 * Turns the broker's arguments into options in one pass from left to right, throwing at the first
 * one it cannot accept. Both spellings of --partitions go through the same number check, and a
 * repeated option overwrites the earlier value.
 */
#include "tools/embedded_broker/broker_options.hpp"

#include <charconv>
#include <stdexcept>

namespace virelle::tools {

namespace {

int parse_partitions(const std::string& text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars reports empty or overflowing text through `ec`, and `ptr` short of the end
    // catches trailing characters, as in "3x".
    if (ec != std::errc{} || ptr != end || value < 1 || value > 100000)
        throw std::invalid_argument("invalid value \"" + text +
                                    "\" for --partitions: expected a whole number from 1 to 100000");
    return value;
}

}  // namespace

BrokerOptions parse_broker_options(const std::vector<std::string>& args) {
    BrokerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a bad argument later in the line still throws.
            options.help = true;
        } else if (arg == "--partitions") {
            if (i + 1 == args.size()) throw std::invalid_argument("option --partitions needs a value");
            // The increment consumes the value, so the loop does not take it for a topic.
            options.partitions = parse_partitions(args[++i]);
        } else if (arg.rfind("--partitions=", 0) == 0) {
            options.partitions = parse_partitions(arg.substr(arg.find('=') + 1));
        } else if (arg.rfind("-", 0) == 0) {
            // Whatever else starts with a dash lands here, a lone "-" included, so no topic name
            // can begin with one.
            throw std::invalid_argument("unknown option \"" + arg + "\"");
        } else {
            options.topics.push_back(arg);
        }
    }
    return options;
}

std::string broker_usage(const std::string& program) {
    return "Usage: " + program + " [--partitions N] [TOPIC...]\n"
           "Runs a single-node Kafka-protocol broker (librdkafka mock cluster) on 127.0.0.1.\n"
           "Prints its bootstrap address as the first line of standard output, creates each TOPIC\n"
           "with N partitions (default 1), and runs until SIGINT or SIGTERM.\n"
           "  --partitions N  partition count of the named topics (1 to 100000)\n"
           "  --help          print this text\n";
}

}  // namespace virelle::tools
