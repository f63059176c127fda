/*
 * Talks to a Kafka broker through librdkafka's C API, using one long-lived producer handle for
 * admin, metadata and watermark requests; reading timestamps opens a consumer of its own. An admin
 * call has its answer delivered to a temporary queue, where it is checked first as a whole and
 * then topic by topic. Partition counts learned on the way are kept in a map, which the end offset
 * sums rely on. The two waiting methods do nothing but poll those sums and compare them with the
 * clock.
 */
#include "broker_client.hpp"

#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

// Bounds single requests and also the retry loops of create_topics and timestamps. Those loops
// look at their deadline only between requests, so they can overrun it by the requests of their
// last round.
constexpr int request_timeout_ms = 10'000;

// Applies the options in the given order and stops at the first one librdkafka rejects, whose
// reason it leaves in `error`.
KafkaPtr<rd_kafka_conf_t> make_conf(const std::vector<std::pair<std::string, std::string>>& options) {
    KafkaPtr<rd_kafka_conf_t> conf(rd_kafka_conf_new());
    char error[512];
    for (const auto& [name, value] : options) {
        if (rd_kafka_conf_set(conf.get(), name.c_str(), value.c_str(), error, sizeof error) != RD_KAFKA_CONF_OK)
            throw std::runtime_error("setting client option \"" + name + "\" to \"" + value + "\": " + error);
    }
    return conf;
}

KafkaPtr<rd_kafka_t> make_handle(rd_kafka_type_t type, KafkaPtr<rd_kafka_conf_t> conf) {
    char error[512];
    // rd_kafka_new takes the configuration over when it succeeds.
    KafkaPtr<rd_kafka_t> handle(rd_kafka_new(type, conf.get(), error, sizeof error));
    // After a failure the configuration still belongs to the caller, so this throw has to come
    // before the release below: `conf` then frees it while unwinding.
    if (!handle) throw std::runtime_error(std::string("creating a client: ") + error);
    conf.release();  // owned by the handle now
    return handle;
}

// Waits for the one result event of an admin request on `queue`.
KafkaPtr<rd_kafka_event_t> admin_result(rd_kafka_queue_t* queue, const char* operation) {
    // Waits 5 s longer than the request timeout, 15 s in all. When the 10 s operation timeout set
    // by create_topics runs out, its error can thus still arrive as an event instead of showing up
    // as no answer.
    KafkaPtr<rd_kafka_event_t> event(rd_kafka_queue_poll(queue, request_timeout_ms + 5'000));
    if (!event) throw std::runtime_error(std::string(operation) + ": no answer from the broker");
    // This is the error of the request as a whole. Single topics can fail in a request that
    // succeeded, so callers still have to go through the outcomes.
    check(rd_kafka_event_error(event.get()), operation);
    return event;
}

}  // namespace

// One counter serves all values of `what`, and being atomic it gives concurrent callers different
// numbers. In process 4711 a first call with "posts" gives "bench-posts-4711-0" and a following
// one with "reader" gives "bench-reader-4711-1".
std::string fresh_topic(const std::string& what) {
    static std::atomic<unsigned> counter{0};
    return "bench-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// The body reads the address from the member because the parameter has been moved from by then.
// The member is kept since timestamps() connects a second client with it.
BrokerClient::BrokerClient(std::string bootstrap) : bootstrap_(std::move(bootstrap)) {
    // Warnings and errors only: the client's notices about the topics the harness deletes are expected.
    handle_ = make_handle(RD_KAFKA_PRODUCER, make_conf({{"bootstrap.servers", bootstrap_}, {"log_level", "4"}}));
}

// Sends one request for all topics, then waits for them one after another. When it throws halfway,
// topics already created stay on the broker.
void BrokerClient::create_topics(const std::vector<std::string>& names, int partitions) {
    if (names.empty()) return;
    // `topics` owns the objects while `raw` is the plain pointer array the C call takes. Growing
    // `topics` moves the owners but not what they point to, so the pointers in `raw` stay valid.
    std::vector<KafkaPtr<rd_kafka_NewTopic_t>> topics;
    std::vector<rd_kafka_NewTopic_t*> raw;
    char error[512];
    for (const auto& name : names) {
        // The 1 is the replication factor: one copy of each partition, so a single broker is
        // enough.
        topics.emplace_back(rd_kafka_NewTopic_new(name.c_str(), partitions, 1, error, sizeof error));
        if (!topics.back()) throw std::runtime_error("topic \"" + name + "\": " + error);
        raw.push_back(topics.back().get());
    }
    KafkaPtr<rd_kafka_AdminOptions_t> options(rd_kafka_AdminOptions_new(handle_.get(), RD_KAFKA_ADMIN_OP_CREATETOPICS));
    check(rd_kafka_AdminOptions_set_operation_timeout(options.get(), request_timeout_ms, error, sizeof error),
          "setting the operation timeout");
    KafkaPtr<rd_kafka_queue_t> queue(rd_kafka_queue_new(handle_.get()));
    rd_kafka_CreateTopics(handle_.get(), raw.data(), raw.size(), options.get(), queue.get());
    // `event` owns the result and the outcome array read below, so it has to live until the loop
    // over them is done.
    const auto event = admin_result(queue.get(), "creating topics");
    const auto* result = rd_kafka_event_CreateTopics_result(event.get());
    std::size_t count = 0;
    const auto** outcomes = rd_kafka_CreateTopics_result_topics(result, &count);
    for (std::size_t i = 0; i < count; ++i) {
        if (rd_kafka_topic_result_error(outcomes[i]) != RD_KAFKA_RESP_ERR_NO_ERROR) {
            const char* text = rd_kafka_topic_result_error_string(outcomes[i]);
            throw std::runtime_error(std::string("creating topic \"") + rd_kafka_topic_result_name(outcomes[i]) +
                                     "\": " + (text != nullptr ? text : "failed"));
        }
    }
    // Creation is acknowledged before the partitions have their leader; producing or consuming right away would
    // wait for it inside the measured time.
    for (const auto& name : names) {
        // Each topic gets a deadline of its own, counted from when its turn comes, so the whole
        // wait can grow with the number of names.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request_timeout_ms);
        for (;;) {
            const rd_kafka_metadata_t* raw_metadata = nullptr;
            const KafkaPtr<rd_kafka_topic_t> topic(rd_kafka_topic_new(handle_.get(), name.c_str(), nullptr));
            // With 0 for "all topics" and a topic handle, the request covers this topic alone,
            // hence the test for exactly one entry in the answer.
            const auto code = rd_kafka_metadata(handle_.get(), 0, topic.get(), &raw_metadata, request_timeout_ms);
            KafkaPtr<const rd_kafka_metadata_t> metadata(raw_metadata);
            bool ready = false;
            // The order of the tests matters: `metadata` is null when the request failed, so
            // `code` has to be looked at before anything is read through it.
            if (code == RD_KAFKA_RESP_ERR_NO_ERROR && metadata->topic_cnt == 1 &&
                metadata->topics[0].err == RD_KAFKA_RESP_ERR_NO_ERROR &&
                metadata->topics[0].partition_cnt == partitions) {
                ready = true;
                // A partition without a leader is reported with leader -1, and a single one holds
                // the topic back: leaders 1, 2 and -1 give false.
                for (int p = 0; p < partitions; ++p) ready = ready && metadata->topics[0].partitions[p].leader >= 0;
            }
            // The controller knows the leader before the leader serves the partition: ask it too.
            for (int p = 0; ready && p < partitions; ++p) {
                std::int64_t low = 0;
                std::int64_t high = 0;
                // The offsets are thrown away; what counts is that the partition's leader
                // answered. The first partition that fails ends this loop, and the next round
                // starts again from the metadata.
                ready = rd_kafka_query_watermark_offsets(handle_.get(), name.c_str(), p, &low, &high, request_timeout_ms) ==
                        RD_KAFKA_RESP_ERR_NO_ERROR;
            }
            if (ready) break;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("topic \"" + name + "\" has no leader after creation");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Stored only once the topic is ready; from then on partition_count answers for it without
        // a request.
        partitions_[name] = partitions;
    }
}

void BrokerClient::delete_topics(const std::vector<std::string>& names) {
    if (names.empty()) return;
    std::vector<KafkaPtr<rd_kafka_DeleteTopic_t>> topics;
    std::vector<rd_kafka_DeleteTopic_t*> raw;
    for (const auto& name : names) {
        topics.emplace_back(rd_kafka_DeleteTopic_new(name.c_str()));
        raw.push_back(topics.back().get());
        // Forgotten before the request is sent, so that a later topic of the same name is not
        // taken to have the old number of partitions. Should the deletion fail, the next
        // partition_count just asks the broker again.
        partitions_.erase(name);
    }
    KafkaPtr<rd_kafka_queue_t> queue(rd_kafka_queue_new(handle_.get()));
    rd_kafka_DeleteTopics(handle_.get(), raw.data(), raw.size(), nullptr, queue.get());
    const auto event = admin_result(queue.get(), "deleting topics");
    const auto* result = rd_kafka_event_DeleteTopics_result(event.get());
    std::size_t count = 0;
    const auto** outcomes = rd_kafka_DeleteTopics_result_topics(result, &count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto code = rd_kafka_topic_result_error(outcomes[i]);
        // A topic that is already gone is the state the caller wants. Any other code throws at the
        // first such outcome, when other topics of the same request may well have been deleted.
        if (code != RD_KAFKA_RESP_ERR_NO_ERROR && code != RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART)
            check(code, std::string("deleting topic \"") + rd_kafka_topic_result_name(outcomes[i]) + "\"");
    }
}

int BrokerClient::partition_count(const std::string& name) {
    // A remembered count is not refreshed: partitions added to the topic by someone else stay
    // unseen until delete_topics drops the entry.
    if (const auto known = partitions_.find(name); known != partitions_.end()) return known->second;
    const rd_kafka_metadata_t* raw_metadata = nullptr;
    const KafkaPtr<rd_kafka_topic_t> topic(rd_kafka_topic_new(handle_.get(), name.c_str(), nullptr));
    const auto code = rd_kafka_metadata(handle_.get(), 0, topic.get(), &raw_metadata, request_timeout_ms);
    check(code, "reading the metadata of topic \"" + name + "\"");
    KafkaPtr<const rd_kafka_metadata_t> metadata(raw_metadata);
    if (metadata->topic_cnt != 1) throw std::runtime_error("no metadata for topic \"" + name + "\"");
    // Comes before the count is stored, so a topic reported with an error is asked for again next
    // time rather than remembered with a count that means nothing.
    check(metadata->topics[0].err, "topic \"" + name + "\"");
    return partitions_[name] = metadata->topics[0].partition_cnt;
}

// Adds up the high watermarks: partitions ending at 5, 7 and 0 give 12. `low` is not subtracted,
// so records already removed from the log still count, and callers after the number of new
// messages compare two readings. The partitions are asked in turn, so during production the sum is
// not a snapshot of one moment.
std::int64_t BrokerClient::end_offset(const std::string& topic) {
    std::int64_t total = 0;
    const int partitions = partition_count(topic);
    for (int p = 0; p < partitions; ++p) {
        std::int64_t low = 0;
        std::int64_t high = 0;
        // A partition that has just changed hands answers "not leader" for a moment; ask again.
        rd_kafka_resp_err_t code = RD_KAFKA_RESP_ERR_NO_ERROR;
        // At most 100 tries with 50 ms between them, about 5 s of pauses. Success and errors other
        // than these three leave the loop at once; if the tries run out, the last code goes to the
        // check below.
        for (int attempt = 0; attempt < 100; ++attempt) {
            code = rd_kafka_query_watermark_offsets(handle_.get(), topic.c_str(), p, &low, &high, request_timeout_ms);
            if (code != RD_KAFKA_RESP_ERR_NOT_LEADER_FOR_PARTITION && code != RD_KAFKA_RESP_ERR_LEADER_NOT_AVAILABLE &&
                code != RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        check(code, "reading the end offset of topic \"" + topic + "\"");
        total += high;
    }
    return total;
}

std::int64_t BrokerClient::end_offset(const std::vector<std::string>& topics) {
    std::int64_t total = 0;
    for (const auto& topic : topics) total += end_offset(topic);
    return total;
}

std::chrono::steady_clock::time_point BrokerClient::wait_for_end_offset(const std::vector<std::string>& topics,
                                                                         std::int64_t target,
                                                                         std::chrono::milliseconds timeout,
                                                                         const std::function<void()>& still_ok) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::int64_t reached = 0;
    for (;;) {
        reached = end_offset(topics);
        // Taken after the answer is in, so the returned moment may be late by about a round trip
        // but does not lie before the messages were there.
        const auto seen = std::chrono::steady_clock::now();
        // Tested before the deadline, so a target met by the last poll still counts. `target` is
        // an absolute sum: for topics that held messages before, the caller has to add their
        // earlier end offset.
        if (reached >= target) return seen;
        if (seen > deadline) break;
        still_ok();
        // A watermark request is one round trip to the broker; 2 ms between them keeps the error of the measured
        // end well under a percent of every measured run without loading the broker.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::string names;
    for (const auto& topic : topics) names += (names.empty() ? "\"" : ", \"") + topic + "\"";
    throw std::runtime_error("topics " + names + " reached " + std::to_string(reached) + " of " +
                             std::to_string(target) + " messages within " + std::to_string(timeout.count() / 1000) + " s");
}

BrokerClient::Settled BrokerClient::wait_until_quiet(const std::vector<std::string>& topics,
                                                     std::chrono::steady_clock::time_point since,
                                                     std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // `since` stands in as the last move until a change is seen. Growth before this first reading
    // is part of the starting value and does not count as a move.
    Settled settled{since, end_offset(topics)};
    for (;;) {
        // As in wait_for_end_offset: a round trip per poll, 2 ms apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::int64_t now_at = end_offset(topics);
        const auto seen = std::chrono::steady_clock::now();
        if (now_at != settled.end) settled = {seen, now_at};
        // With `quiet` at 500 ms and the last growth seen at 120 ms, the first poll at or after
        // 620 ms returns 120 ms as the last move. The second test matters when `since` lies ahead
        // of a move already seen: the quiet time then has to pass after `since` too.
        if (seen - settled.last_move >= quiet && seen - since >= quiet) return settled;
        if (seen > deadline) break;
    }
    std::string names;
    for (const auto& topic : topics) names += (names.empty() ? "\"" : ", \"") + topic + "\"";
    throw std::runtime_error("topics " + names + " still grew after " + std::to_string(timeout.count() / 1000) + " s");
}

std::vector<std::int64_t> BrokerClient::timestamps(const std::string& topic, const std::vector<std::int64_t>& offsets) {
    // The fresh group id keeps this reader apart from other consumer groups, and with auto commit
    // off it leaves no offsets behind.
    auto consumer = make_handle(RD_KAFKA_CONSUMER, make_conf({{"bootstrap.servers", bootstrap_},
                                                              {"group.id", fresh_topic("reader")},
                                                              {"enable.auto.commit", "false"},
                                                              {"enable.partition.eof", "false"}}));
    std::vector<std::int64_t> stamps;
    for (const std::int64_t offset : offsets) {
        KafkaPtr<rd_kafka_topic_partition_list_t> assignment(rd_kafka_topic_partition_list_new(1));
        // The call returns the new list element, whose offset is set in place. Left at its
        // default, it would not tell the consumer to start at the wanted message.
        rd_kafka_topic_partition_list_add(assignment.get(), topic.c_str(), 0)->offset = offset;
        // Replaces the assignment of the previous round, which lets one consumer jump to each
        // offset in turn. The stamps therefore come out in the order of `offsets`, whether sorted
        // or not.
        check(rd_kafka_assign(consumer.get(), assignment.get()), "assigning topic \"" + topic + "\"");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request_timeout_ms);
        for (;;) {
            KafkaPtr<rd_kafka_message_t> message(rd_kafka_consumer_poll(consumer.get(), 200));
            // The offset has to match exactly. If no readable message sits there, the consumer
            // goes on to a later one; skipping that leads to the error below instead of a
            // timestamp of the wrong message.
            if (message && message->err == RD_KAFKA_RESP_ERR_NO_ERROR && message->offset == offset) {
                rd_kafka_timestamp_type_t type{};
                stamps.push_back(rd_kafka_message_timestamp(message.get(), &type));
                break;
            }
            // An empty poll is no failure and only leads on to the deadline test, while a real
            // error ends the reading at once.
            if (message && message->err != RD_KAFKA_RESP_ERR_NO_ERROR && message->err != RD_KAFKA_RESP_ERR__PARTITION_EOF)
                check(message->err, "reading topic \"" + topic + "\"");
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("no message at offset " + std::to_string(offset) + " of topic \"" + topic + "\"");
        }
    }
    rd_kafka_consumer_close(consumer.get());
    return stamps;
}

}  // namespace bench
