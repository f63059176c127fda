/*
 * Reads topics back with short-lived consumers, either to tally their contents or to time the
 * arrival of certain payloads. Both public functions create a consumer with reader, give it
 * partitions through assign_from_start and poll until they are done or a steady-clock deadline
 * passes, which throws. Each message is owned for one turn of the loop and so is released before
 * the consumer, as librdkafka requires.
 */
#include "topic_reader.hpp"

#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "broker_client.hpp"
#include "rdkafka_handles.hpp"

namespace bench {

namespace {

// A consumer that is given its partitions (no group membership, nothing committed).
KafkaPtr<rd_kafka_t> reader(const std::string& bootstrap, Isolation isolation, const std::string& what) {
    char errstr[512];
    KafkaPtr<rd_kafka_conf_t> conf(rd_kafka_conf_new());
    // read_topic depends on enable.partition.eof: without it the client reports no partition ends,
    // and the loop would run until its timeout.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"bootstrap.servers", bootstrap},
             // librdkafka wants a group id for a consumer handle even when it never joins the group.
             {"group.id", fresh_topic("reader")},
             {"isolation.level", isolation == Isolation::read_committed ? "read_committed" : "read_uncommitted"},
             {"enable.auto.commit", "false"},
             {"enable.partition.eof", "true"},
             {"log_level", "3"}}) {
        if (rd_kafka_conf_set(conf.get(), name.c_str(), value.c_str(), errstr, sizeof errstr) != RD_KAFKA_CONF_OK)
            throw std::runtime_error(what + ": client option " + name + ": " + errstr);
    }
    // Passes get() rather than release() because a failed rd_kafka_new leaves the configuration
    // with the caller, whose owner then frees it.
    KafkaPtr<rd_kafka_t> consumer(rd_kafka_new(RD_KAFKA_CONSUMER, conf.get(), errstr, sizeof errstr));
    if (!consumer) throw std::runtime_error(what + ": " + errstr);
    conf.release();  // rd_kafka_new took it over
    // Forwards the handle's main queue to the consumer queue, so rd_kafka_consumer_poll serves
    // both.
    rd_kafka_poll_set_consumer(consumer.get());
    return consumer;
}

void assign_from_start(rd_kafka_t* consumer, const std::string& topic, int partitions, const std::string& what) {
    KafkaPtr<rd_kafka_topic_partition_list_t> list(rd_kafka_topic_partition_list_new(partitions));
    // Partitions are numbered from 0. The explicit offset keeps the start independent of committed
    // offsets and of auto.offset.reset.
    for (int p = 0; p < partitions; ++p)
        rd_kafka_topic_partition_list_add(list.get(), topic.c_str(), p)->offset = RD_KAFKA_OFFSET_BEGINNING;
    check(rd_kafka_assign(consumer, list.get()), what + ": assigning topic \"" + topic + "\"");
}

}  // namespace

TopicTally read_topic(const std::string& bootstrap, const std::string& topic, int partitions, Isolation isolation,
                      std::chrono::milliseconds timeout) {
    const std::string what = "reading topic \"" + topic + "\"";
    auto consumer = reader(bootstrap, isolation, what);
    assign_from_start(consumer.get(), topic, partitions, what);
    TopicTally tally;
    // Every partition reports its end once it has been read up to it (an empty one at once).
    std::set<std::int32_t> unfinished;
    // A set tolerates a partition reporting its end again after more records arrive: the second
    // erase does nothing.
    for (int p = 0; p < partitions; ++p) unfinished.insert(p);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!unfinished.empty()) {
        // Tested on each turn, even while messages keep coming, so a topic that is still being
        // written to cannot hold the loop past its timeout by more than about one poll.
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(what + ": " + std::to_string(unfinished.size()) + " of its " +
                                     std::to_string(partitions) + " partitions not read to their end in " +
                                     std::to_string(timeout.count() / 1000) + " s");
        KafkaPtr<rd_kafka_message_t> message(rd_kafka_consumer_poll(consumer.get(), 200));
        // Null only means that nothing came within 200 ms, not that the topic has ended.
        if (!message) continue;
        if (message->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
            unfinished.erase(message->partition);
            continue;
        }
        // The end-of-partition event also arrives as an error code, so it has to be handled before
        // this check, which would throw on it.
        check(message->err, what + ", partition " + std::to_string(message->partition));
        ++tally.records;
        tally.key_bytes += static_cast<std::int64_t>(message->key_len);
        tally.value_bytes += static_cast<std::int64_t>(message->len);
    }
    rd_kafka_consumer_close(consumer.get());
    return tally;
}

std::chrono::steady_clock::time_point wait_for_payloads(const std::string& bootstrap, const std::string& topic,
                                                        const std::string& needle, int count,
                                                        std::chrono::milliseconds timeout,
                                                        const std::function<void()>& still_ok) {
    const std::string what = "waiting for \"" + needle + "\" in topic \"" + topic + "\"";
    auto consumer = reader(bootstrap, Isolation::read_committed, what);
    assign_from_start(consumer.get(), topic, 1, what);
    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        KafkaPtr<rd_kafka_message_t> message(rd_kafka_consumer_poll(consumer.get(), 100));
        // Partition ends, other error events and tombstones are passed over, and the wait goes on
        // until the deadline.
        if (message && message->err == RD_KAFKA_RESP_ERR_NO_ERROR && message->payload != nullptr) {
            const std::string_view payload(static_cast<const char*>(message->payload), message->len);
            // A message counts once however often it holds the needle. The counter is compared
            // after its increment, so count must be at least 1; with 0 the wait would end in the
            // timeout.
            if (payload.find(needle) != std::string_view::npos && ++seen == count) {
                // Taken before the close, whose duration would otherwise be added to the measured
                // moment.
                const auto last = std::chrono::steady_clock::now();
                rd_kafka_consumer_close(consumer.get());
                return last;
            }
        }
        // Runs after each poll that did not complete the count, so it should be quick. It must
        // hold a callable, since an empty std::function throws when called.
        still_ok();
    }
    throw std::runtime_error(what + ": " + std::to_string(seen) + " of " + std::to_string(count) + " seen in " +
                             std::to_string(timeout.count() / 1000) + " s");
}

}  // namespace bench
