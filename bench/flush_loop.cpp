// bench-flush-loop BROKERS TOPIC COUNT BYTES: produces COUNT messages of BYTES bytes to TOPIC, one at a time,
// flushing after each: the least a program that publishes with a flush after every message can do, with the
// client's default settings. The anchor of the collector's posts.
//
// It registers a delivery report callback, as any program that must know its messages arrived does. That also
// matters for speed: flush() waits for the delivery report in steps of 10 ms unless a callback is registered,
// whose report wakes it at once.

#include <librdkafka/rdkafkacpp.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

void check(RdKafka::ErrorCode code, const std::string& operation) {
    if (code != RdKafka::ERR_NO_ERROR) throw std::runtime_error(operation + ": " + RdKafka::err2str(code));
}

class DeliveryReports : public RdKafka::DeliveryReportCb {
public:
    void dr_cb(RdKafka::Message& message) override {
        if (message.err() != RdKafka::ERR_NO_ERROR) failure = message.err();
    }
    RdKafka::ErrorCode failure = RdKafka::ERR_NO_ERROR;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "Usage: " << argv[0] << " BROKERS TOPIC COUNT BYTES\n";
        return 2;
    }
    try {
        const std::string topic = argv[2];
        const long count = std::stol(argv[3]);
        std::string payload(std::stoul(argv[4]), 'x');
        std::string error;
        DeliveryReports reports;  // outlives the producer
        const std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
        if (conf->set("bootstrap.servers", argv[1], error) != RdKafka::Conf::CONF_OK)
            throw std::runtime_error("bootstrap.servers: " + error);
        if (conf->set("dr_cb", &reports, error) != RdKafka::Conf::CONF_OK) throw std::runtime_error("dr_cb: " + error);
        const std::unique_ptr<RdKafka::Producer> producer(RdKafka::Producer::create(conf.get(), error));
        if (!producer) throw std::runtime_error("creating the producer: " + error);
        for (long i = 0; i < count; ++i) {
            check(producer->produce(topic, RdKafka::Topic::PARTITION_UA, RdKafka::Producer::RK_MSG_COPY, payload.data(),
                                    payload.size(), nullptr, 0, 0, nullptr),
                  "producing");
            check(producer->flush(30'000), "flushing");
            check(reports.failure, "delivering");
        }
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << argv[0] << ": " << failure.what() << '\n';
        return 1;
    }
}
