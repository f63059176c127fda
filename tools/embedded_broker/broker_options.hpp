// Command line of embedded-broker: [--partitions N] [TOPIC...]
#pragma once

#include <string>
#include <vector>

namespace virelle::tools {

struct BrokerOptions {
    int partitions = 1;               // partition count of every named topic
    std::vector<std::string> topics;  // created before the address is printed
    bool help = false;                // --help: print usage and exit
};

// Parses the arguments after the program name. Throws std::invalid_argument whose message names
// the offending option or value.
BrokerOptions parse_broker_options(const std::vector<std::string>& args);

// The usage text printed by --help, given the program's invocation name.
std::string broker_usage(const std::string& program);

}  // namespace virelle::tools
