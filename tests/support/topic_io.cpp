/*
 * Reads a topic from its start and writes batches to it through librdkafka's C++ client, each call
 * building its own client from client_conf. read_topic first asks for metadata until the topic has
 * partitions, then assigns them all by hand and consumes until a limit or the caller's predicate
 * ends the loop. produce_messages queues the batch, flushes it and then looks at what
 * DeliveryRecorder saw, since a message accepted into the queue can still fail on delivery.
 */
#include "tests/support/topic_io.hpp"

#include <librdkafka/rdkafkacpp.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace virelle::test_support {

namespace {

using ConfPtr = std::unique_ptr<RdKafka::Conf>;
using ConsumerPtr = std::unique_ptr<RdKafka::KafkaConsumer>;
using ProducerPtr = std::unique_ptr<RdKafka::Producer>;
using TopicPtr = std::unique_ptr<RdKafka::Topic>;
using MetadataPtr = std::unique_ptr<RdKafka::Metadata>;
using MessagePtr = std::unique_ptr<RdKafka::Message>;
using PartitionPtr = std::unique_ptr<RdKafka::TopicPartition>;

void check(RdKafka::ErrorCode code, const std::string& operation) {
    if (code != RdKafka::ERR_NO_ERROR) throw std::runtime_error(operation + " failed: " + RdKafka::err2str(code));
}

void set(RdKafka::Conf& conf, const std::string& name, const std::string& value) {
    std::string errstr;
    if (conf.set(name, value, errstr) != RdKafka::Conf::CONF_OK)
        throw std::runtime_error("setting " + name + "=" + value + " failed: " + errstr);
}

ConfPtr client_conf(const std::string& bootstrap) {
    ConfPtr conf{RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL)};
    set(*conf, "bootstrap.servers", bootstrap);
    set(*conf, "log_level", "3");
    return conf;
}

// The process id keeps test processes running side by side apart, the counter the readers within
// one process.
std::string unique_group_id() {
    static std::atomic<int> counter{0};
    return "test-support-reader-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Partition count of `topic`, or 0 while the broker does not know it.
int partition_count(RdKafka::KafkaConsumer& consumer, const std::string& topic) {
    std::string errstr;
    TopicPtr handle{RdKafka::Topic::create(&consumer, topic, nullptr, errstr)};
    if (!handle) throw std::runtime_error("creating a topic handle for \"" + topic + "\" failed: " + errstr);
    RdKafka::Metadata* raw = nullptr;
    const auto code = consumer.metadata(false, handle.get(), &raw, 5000);
    // metadata() hands over a heap object through raw, so it gets an owner before any return or
    // throw below.
    MetadataPtr metadata{raw};
    // A timeout or transport error counts as "not known yet", so read_topic asks again; other
    // errors throw.
    if (code == RdKafka::ERR__TIMED_OUT || code == RdKafka::ERR__TRANSPORT) return 0;
    check(code, "reading metadata of topic \"" + topic + "\"");
    for (const auto* info : *metadata->topics()) {
        if (info->topic() == topic && info->err() == RdKafka::ERR_NO_ERROR)
            return static_cast<int>(info->partitions()->size());
    }
    return 0;
}

}  // namespace

std::vector<ConsumedMessage> read_topic(const std::string& bootstrap, const std::string& topic,
                                        const ReadLimits& limits,
                                        const std::function<bool(const ConsumedMessage&)>& until) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto overall_deadline = start + limits.overall;

    auto conf = client_conf(bootstrap);
    set(*conf, "group.id", unique_group_id());  // required by the client; no group is joined
    set(*conf, "enable.auto.commit", "false");
    set(*conf, "enable.partition.eof", "false");
    std::string errstr;
    ConsumerPtr consumer{RdKafka::KafkaConsumer::create(conf.get(), errstr)};
    if (!consumer) throw std::runtime_error("creating a consumer for \"" + topic + "\" failed: " + errstr);

    int partitions = 0;
    while ((partitions = partition_count(*consumer, topic)) == 0) {
        const auto now = clock::now();
        // Both limits run from start here: with the defaults, a topic still missing after 5 s
        // gives an empty result.
        if (now - start >= limits.idle || now >= overall_deadline) {
            consumer->close();
            return {};
        }
        usleep(100 * 1000);
    }

    std::vector<RdKafka::TopicPartition*> assignment;
    // assign() takes raw pointers without owning them; owners keeps the objects alive during the
    // call and frees them later.
    std::vector<PartitionPtr> owners;
    for (int p = 0; p < partitions; ++p) {
        owners.emplace_back(RdKafka::TopicPartition::create(topic, p, RdKafka::Topic::OFFSET_BEGINNING));
        assignment.push_back(owners.back().get());
    }
    check(consumer->assign(assignment), "assigning the partitions of \"" + topic + "\"");

    std::vector<ConsumedMessage> messages;
    // The idle clock starts afresh here, so time spent waiting for the topic counts only towards
    // the overall limit.
    auto last_arrival = clock::now();
    while (messages.size() < limits.count) {
        const auto now = clock::now();
        if (now - last_arrival >= limits.idle || now >= overall_deadline) break;
        // The short wait lets the loop recheck its limits about every 100 ms; a wait without a
        // message comes back as a message object with ERR__TIMED_OUT.
        MessagePtr message{consumer->consume(100)};
        if (message->err() == RdKafka::ERR__TIMED_OUT) continue;
        check(message->err(), "consuming from \"" + topic + "\"");
        ConsumedMessage consumed;
        if (const std::string* key = message->key()) consumed.key = *key;
        consumed.payload.assign(static_cast<const char*>(message->payload()), message->len());
        consumed.partition = message->partition();
        consumed.offset = message->offset();
        messages.push_back(std::move(consumed));
        // The message that satisfies the predicate is already stored, so it is part of the result.
        if (until && until(messages.back())) break;
        last_arrival = clock::now();
    }
    consumer->close();
    return messages;
}

namespace {

// Remembers the first failed delivery of a batch.
class DeliveryRecorder : public RdKafka::DeliveryReportCb {
public:
    // Called from within poll() or flush() on the producing thread, so the members need no lock.
    void dr_cb(RdKafka::Message& message) override {
        ++reports;
        if (message.err() != RdKafka::ERR_NO_ERROR && first_error == RdKafka::ERR_NO_ERROR)
            first_error = message.err();
    }
    std::size_t reports = 0;
    RdKafka::ErrorCode first_error = RdKafka::ERR_NO_ERROR;
};

}  // namespace

void produce_messages(const std::string& bootstrap, const std::string& topic,
                      const std::vector<OutgoingMessage>& messages, std::chrono::milliseconds timeout) {
    // Declared before the producer and so destroyed after it: the configuration keeps only a
    // pointer to the recorder.
    DeliveryRecorder recorder;
    auto conf = client_conf(bootstrap);
    std::string errstr;
    if (conf->set("dr_cb", &recorder, errstr) != RdKafka::Conf::CONF_OK)
        throw std::runtime_error("setting the delivery callback failed: " + errstr);
    ProducerPtr producer{RdKafka::Producer::create(conf.get(), errstr)};
    if (!producer) throw std::runtime_error("creating a producer for \"" + topic + "\" failed: " + errstr);

    for (const auto& message : messages) {
        // A missing key goes out as a null pointer, which differs from an empty key, whose data()
        // is not null.
        const void* key = message.key ? message.key->data() : nullptr;
        const std::size_t key_len = message.key ? message.key->size() : 0;
        for (;;) {
            // RK_MSG_COPY makes the client take its own copy, so the const payload is neither
            // changed nor freed.
            const auto code = producer->produce(topic, message.partition, RdKafka::Producer::RK_MSG_COPY,
                                                const_cast<char*>(message.payload.data()), message.payload.size(),
                                                key, key_len, 0, nullptr);
            if (code != RdKafka::ERR__QUEUE_FULL) {
                check(code, "producing to \"" + topic + "\"");
                break;
            }
            // A full local queue is no failure: polling serves delivery reports, which frees room,
            // and the same message is tried again before the next one, keeping the order.
            producer->poll(100);
        }
    }
    // flush reports a timeout when messages are still outstanding; a message that was given up on
    // shows only in first_error, hence the second check.
    check(producer->flush(static_cast<int>(timeout.count())), "flushing messages to \"" + topic + "\"");
    producer->poll(0);
    check(recorder.first_error, "delivering messages to \"" + topic + "\"");
}

}  // namespace virelle::test_support
