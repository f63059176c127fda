// embedded-broker: a Kafka-protocol broker for tests and quick runs that need no Java.
#include "tools/embedded_broker/broker_options.hpp"
#include "tools/embedded_broker/mock_cluster.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

namespace {

// Blocks SIGINT and SIGTERM in this thread and, by inheritance, in every thread librdkafka starts
// later, so that the main thread alone receives them through sigwait.
sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return stop_signals;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "embedded-broker";
    try {
        const auto options = virelle::tools::parse_broker_options({argv + 1, argv + argc});
        if (options.help) {
            std::cout << virelle::tools::broker_usage(program);
            return 0;
        }
        const sigset_t stop_signals = block_stop_signals();

        virelle::tools::MockCluster cluster;
        for (const auto& topic : options.topics) cluster.createTopic(topic, options.partitions);

        // The address is the first line of standard output; whoever started us waits for it.
        std::cout << cluster.bootstrap() << std::endl;

        int received = 0;
        sigwait(&stop_signals, &received);
        return 0;
    } catch (const std::invalid_argument& e) {
        std::cerr << program << ": " << e.what() << "\n" << virelle::tools::broker_usage(program);
        return 2;
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << "\n";
        return 1;
    }
}
