/*
 * Creates topics, reads offsets and inspects consumer groups, with a short-lived client for each
 * request. Topic creation and group description send an asynchronous admin request and block on a
 * private queue for its result event; the offset queries are synchronous calls. The two waiting
 * functions poll these queries: `wait_until_group_caught_up` compares `end_offsets` with
 * `committed_offset`, and `wait_for_stable_group` repeats `describe_group`. Failures surface as
 * `std::runtime_error`, while the owning pointers release the C objects.
 */
#include "tests/support/kafka_admin.hpp"

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafkacpp.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <memory>
#include <stdexcept>
#include <thread>

namespace virelle::test_support {

namespace {

// One owner per librdkafka C object.
struct HandleDeleter {
    // unique_ptr skips its deleter for null, so a failed creation needs no guard. Locals are
    // destroyed in reverse order: the functions below declare the client handle first, so it
    // outlives the queue, options and event that depend on it.
    void operator()(rd_kafka_t* handle) const { rd_kafka_destroy(handle); }
};
struct QueueDeleter {
    void operator()(rd_kafka_queue_t* queue) const { rd_kafka_queue_destroy(queue); }
};
struct EventDeleter {
    void operator()(rd_kafka_event_t* event) const { rd_kafka_event_destroy(event); }
};
struct OptionsDeleter {
    void operator()(rd_kafka_AdminOptions_t* options) const { rd_kafka_AdminOptions_destroy(options); }
};
struct NewTopicDeleter {
    void operator()(rd_kafka_NewTopic_t* topic) const { rd_kafka_NewTopic_destroy(topic); }
};
struct MetadataDeleter {
    void operator()(const rd_kafka_metadata_t* metadata) const { rd_kafka_metadata_destroy(metadata); }
};
using HandlePtr = std::unique_ptr<rd_kafka_t, HandleDeleter>;
using QueuePtr = std::unique_ptr<rd_kafka_queue_t, QueueDeleter>;
using EventPtr = std::unique_ptr<rd_kafka_event_t, EventDeleter>;
using OptionsPtr = std::unique_ptr<rd_kafka_AdminOptions_t, OptionsDeleter>;
using NewTopicPtr = std::unique_ptr<rd_kafka_NewTopic_t, NewTopicDeleter>;
using MetadataPtr = std::unique_ptr<const rd_kafka_metadata_t, MetadataDeleter>;

// Turns a library error code into an exception that names the step, so callers can write their
// requests as a straight sequence.
void check(rd_kafka_resp_err_t code, const std::string& operation) {
    if (code != RD_KAFKA_RESP_ERR_NO_ERROR)
        throw std::runtime_error(operation + " failed: " + rd_kafka_err2str(code));
}

// Answers a partition gives while it has no leader, as just after its creation or a broker restart.
bool leaderless(rd_kafka_resp_err_t code) {
    // An unknown topic or partition is included because metadata can lag behind a creation. For a
    // topic that stays unknown, the caller's deadline ends the retries.
    return code == RD_KAFKA_RESP_ERR_NOT_LEADER_FOR_PARTITION || code == RD_KAFKA_RESP_ERR_LEADER_NOT_AVAILABLE ||
           code == RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART || code == RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION;
}

// A client handle for administrative requests.
HandlePtr admin_client(const std::string& bootstrap) {
    // Zero-filled, so it reads as an empty C string even if the library writes no message. The
    // handle made below is a producer because admin requests work on any client type and a
    // producer needs no group id.
    std::array<char, 512> errstr{};
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    // The second setting is tried only if the first was accepted, so `errstr` describes the one
    // that failed. Level 3 on the syslog scale limits the client's log to errors and worse.
    if (rd_kafka_conf_set(conf, "bootstrap.servers", bootstrap.c_str(), errstr.data(), errstr.size()) !=
            RD_KAFKA_CONF_OK ||
        rd_kafka_conf_set(conf, "log_level", "3", errstr.data(), errstr.size()) != RD_KAFKA_CONF_OK) {
        rd_kafka_conf_destroy(conf);
        throw std::runtime_error("configuring an admin client for " + bootstrap + " failed: " + errstr.data());
    }
    // rd_kafka_new takes ownership of `conf` when it succeeds, and only then.
    HandlePtr handle{rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr.data(), errstr.size())};
    if (!handle) {
        rd_kafka_conf_destroy(conf);
        throw std::runtime_error("creating an admin client for " + bootstrap + " failed: " + errstr.data());
    }
    return handle;
}

// Waits for the result event of one administrative request on `queue`.
EventPtr wait_for_result(rd_kafka_queue_t* queue, std::chrono::milliseconds timeout, const std::string& operation) {
    // Polls 5 seconds longer than the caller's timeout, so that an error reported right at the
    // limit still arrives as an event with a reason. A timeout of 30 s polls for 35000 ms.
    EventPtr event{rd_kafka_queue_poll(queue, static_cast<int>(timeout.count()) + 5000)};
    if (!event) throw std::runtime_error(operation + " got no answer in time");
    // This covers the request as a whole. Errors of a single topic or group are stored inside the
    // result, and the callers must check those themselves.
    check(rd_kafka_event_error(event.get()), operation);
    return event;
}

// Partition count of `topic` as the broker reports it now; 0 when it does not know the topic.
int partition_count(rd_kafka_t* handle, const std::string& topic) {
    const rd_kafka_metadata_t* raw = nullptr;
    // The 1 asks for all topics, so a missing one is simply absent from the list instead of
    // failing the call. `raw` is filled in only on success, which is why ownership is taken after
    // the check.
    check(rd_kafka_metadata(handle, 1, nullptr, &raw, 10000), "reading the metadata");
    const MetadataPtr metadata{raw};
    for (int i = 0; i < metadata->topic_cnt; ++i) {
        const auto& info = metadata->topics[i];
        // A topic listed with an error is passed over and ends up as 0, the same as an absent one,
        // so callers that poll treat it as not ready yet.
        if (info.topic == topic && info.err == RD_KAFKA_RESP_ERR_NO_ERROR) return info.partition_cnt;
    }
    return 0;
}

}  // namespace

void create_topic(const std::string& bootstrap, const std::string& topic, int partitions,
                  std::chrono::milliseconds timeout) {
    // The empty list stands for no configuration entries, and the fifth argument selects the
    // overload below.
    create_topic(bootstrap, topic, partitions, {}, timeout);
}

void create_topic(const std::string& bootstrap, const std::string& topic, int partitions,
                  const std::vector<std::pair<std::string, std::string>>& configs,
                  std::chrono::milliseconds timeout) {
    const std::string operation = "creating topic \"" + topic + "\"";
    const HandlePtr handle = admin_client(bootstrap);
    std::array<char, 512> errstr{};
    // Null means that the library rejected the arguments locally, with the reason in `errstr`.
    NewTopicPtr new_topic{rd_kafka_NewTopic_new(topic.c_str(), partitions, 1, errstr.data(), errstr.size())};
    if (!new_topic) throw std::runtime_error(operation + " failed: " + errstr.data());
    // These calls only fill in the local request; nothing reaches the broker before
    // `rd_kafka_CreateTopics`.
    for (const auto& [name, value] : configs)
        check(rd_kafka_NewTopic_set_config(new_topic.get(), name.c_str(), value.c_str()),
              operation + " (setting " + name + ")");
    const OptionsPtr options{rd_kafka_AdminOptions_new(handle.get(), RD_KAFKA_ADMIN_OP_CREATETOPICS)};
    // The operation timeout is how long the broker may wait for the creation to complete before it
    // answers, as distinct from the time allowed for the network request.
    check(rd_kafka_AdminOptions_set_operation_timeout(options.get(), static_cast<int>(timeout.count()), errstr.data(),
                                                      errstr.size()),
          operation + " (setting the operation timeout)");
    // The request returns at once and its result is delivered to this queue, which serves no other
    // request, so the next event on it is the one awaited.
    const QueuePtr queue{rd_kafka_queue_new(handle.get())};
    rd_kafka_NewTopic_t* topics[] = {new_topic.get()};
    rd_kafka_CreateTopics(handle.get(), topics, 1, options.get(), queue.get());
    const EventPtr event = wait_for_result(queue.get(), timeout, operation);

    std::size_t count = 0;
    // The result array belongs to `event` and must not be used after it is destroyed.
    const rd_kafka_topic_result_t** results =
        rd_kafka_CreateTopics_result_topics(rd_kafka_event_CreateTopics_result(event.get()), &count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto error = rd_kafka_topic_result_error(results[i]);
        // An existing topic passes here whatever its partition count; the loop at the end compares
        // the count.
        if (error == RD_KAFKA_RESP_ERR_NO_ERROR || error == RD_KAFKA_RESP_ERR_TOPIC_ALREADY_EXISTS) continue;
        // The broker's own text is preferred because it can say more than the code, but it may be
        // null.
        const char* text = rd_kafka_topic_result_error_string(results[i]);
        throw std::runtime_error(operation + " failed: " + (text != nullptr ? text : rd_kafka_err2str(error)));
    }

    // The controller has created it; wait until the broker serves its metadata.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // 0 means not visible yet and is retried, while another count cannot be cured by waiting and
    // fails at once. With 3 partitions wanted, 0 sleeps 100 ms, 3 returns and 1 throws. This wait
    // has a full timeout of its own, on top of the time the request took.
    int seen = 0;
    while ((seen = partition_count(handle.get(), topic)) != partitions) {
        if (seen > 0 && seen != partitions)
            throw std::runtime_error(operation + ": it exists with " + std::to_string(seen) + " partitions, not " +
                                     std::to_string(partitions));
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error(operation + ": the broker does not report it after creation");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::int64_t committed_offset(const std::string& bootstrap, const std::string& group, const std::string& topic,
                              std::int32_t partition) {
    std::string errstr;
    std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
    // The group id selects whose commits are read. As the settings are tried in order and stop at
    // the first failure, `errstr` belongs to that one.
    if (conf->set("bootstrap.servers", bootstrap, errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("group.id", group, errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("log_level", "3", errstr) != RdKafka::Conf::CONF_OK)
        throw std::runtime_error("configuring the offset reader: " + errstr);
    // Never subscribes: committed() asks the coordinator without joining the group.
    std::unique_ptr<RdKafka::KafkaConsumer> reader(RdKafka::KafkaConsumer::create(conf.get(), errstr));
    if (!reader) throw std::runtime_error("creating the offset reader: " + errstr);
    // The vector holds raw pointers that it does not free, so they have to be destroyed explicitly
    // below.
    std::vector<RdKafka::TopicPartition*> partitions{RdKafka::TopicPartition::create(topic, partition)};
    const auto error = reader->committed(partitions, 30000);
    // `committed()` writes its answer into the object passed in, so the offset is copied out
    // before that object is destroyed. The error is examined only after the cleanup, so that
    // throwing leaks nothing.
    const std::int64_t offset = partitions[0]->offset();
    RdKafka::TopicPartition::destroy(partitions);
    reader->close();
    if (error != RdKafka::ERR_NO_ERROR)
        throw std::runtime_error("reading the offset committed by group \"" + group + "\" for \"" + topic +
                                 "\" partition " + std::to_string(partition) + ": " + RdKafka::err2str(error));
    return offset;
}

std::vector<std::int64_t> end_offsets(const std::string& bootstrap, const std::string& topic) {
    const HandlePtr handle = admin_client(bootstrap);
    const int partitions = partition_count(handle.get(), topic);
    // Without this test an unknown topic would give an empty list, and
    // `wait_until_group_caught_up` would take that for a group with nothing left to read.
    if (partitions == 0) throw std::runtime_error("reading the end offsets of \"" + topic + "\": no such topic");
    std::vector<std::int64_t> ends;
    for (int p = 0; p < partitions; ++p) {
        // The query fills in both ends of the partition; only `high` is returned.
        std::int64_t low = 0, high = 0;
        // Right after a topic is created or a broker restarts, the partition may have no leader yet: those
        // answers are retried for a while rather than reported.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        rd_kafka_resp_err_t error;
        // The loop ends on success, on an error that is not about a missing leader, or at the
        // deadline, and the check below throws if an error is left. Each partition gets its own 30
        // seconds, and a query begun just before the deadline may still block for up to 10 more.
        while ((error = rd_kafka_query_watermark_offsets(handle.get(), topic.c_str(), p, &low, &high, 10000)) !=
                   RD_KAFKA_RESP_ERR_NO_ERROR &&
               leaderless(error) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        check(error, "reading the end offset of \"" + topic + "\" partition " + std::to_string(p));
        ends.push_back(high);
    }
    return ends;
}

void wait_until_group_caught_up(const std::string& bootstrap, const std::string& group, const std::string& topic,
                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Read again on every pass, so messages produced during the wait move the target too.
        const std::vector<std::int64_t> ends = end_offsets(bootstrap, topic);
        std::string lagging;
        for (std::size_t p = 0; p < ends.size(); ++p) {
            // Nothing was ever written here, so the group may have no commit to find.
            if (ends[p] == 0) continue;
            const std::int64_t committed = committed_offset(bootstrap, group, topic, static_cast<std::int32_t>(p));
            // A committed offset is the next one to read, so it equals the end offset once all is
            // consumed: messages 0 to 11 give 12 for both. With ends 0, 12 and 7 and commits of 12
            // and 5 for the last two, the text is " partition 2 at 5 of 7;".
            if (committed != ends[p])
                lagging += " partition " + std::to_string(p) + " at " + std::to_string(committed) + " of " +
                           std::to_string(ends[p]) + ";";
        }
        if (lagging.empty()) return;
        // Tested after the comparison, so even a zero timeout gets one full look at the group.
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("consumer group \"" + group + "\" did not catch up with \"" + topic + "\":" +
                                     lagging);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

GroupDescription describe_group(const std::string& bootstrap, const std::string& group,
                                std::chrono::milliseconds timeout) {
    const std::string operation = "describing consumer group \"" + group + "\"";
    const HandlePtr handle = admin_client(bootstrap);
    std::array<char, 512> errstr{};
    const OptionsPtr options{rd_kafka_AdminOptions_new(handle.get(), RD_KAFKA_ADMIN_OP_DESCRIBECONSUMERGROUPS)};
    // Here the timeout bounds the request itself, unlike the operation timeout in `create_topic`.
    check(rd_kafka_AdminOptions_set_request_timeout(options.get(), static_cast<int>(timeout.count()), errstr.data(),
                                                    errstr.size()),
          operation + " (setting the request timeout)");
    const QueuePtr queue{rd_kafka_queue_new(handle.get())};
    const char* groups[] = {group.c_str()};
    rd_kafka_DescribeConsumerGroups(handle.get(), groups, 1, options.get(), queue.get());
    const EventPtr event = wait_for_result(queue.get(), timeout, operation);

    std::size_t count = 0;
    // The descriptions live inside `event`, so whatever the caller needs is copied into `result`
    // before returning.
    const rd_kafka_ConsumerGroupDescription_t** descriptions = rd_kafka_DescribeConsumerGroups_result_groups(
        rd_kafka_event_DescribeConsumerGroups_result(event.get()), &count);
    if (count != 1) throw std::runtime_error(operation + ": " + std::to_string(count) + " descriptions instead of 1");
    const rd_kafka_ConsumerGroupDescription_t* description = descriptions[0];
    // A request can succeed as a whole and still carry an error for this group.
    if (const rd_kafka_error_t* error = rd_kafka_ConsumerGroupDescription_error(description))
        throw std::runtime_error(operation + " failed: " + rd_kafka_error_string(error));

    GroupDescription result;
    result.state = rd_kafka_consumer_group_state_name(rd_kafka_ConsumerGroupDescription_state(description));
    const std::size_t members = rd_kafka_ConsumerGroupDescription_member_count(description);
    for (std::size_t i = 0; i < members; ++i) {
        const rd_kafka_MemberDescription_t* member = rd_kafka_ConsumerGroupDescription_member(description, i);
        GroupMember entry;
        entry.client_id = rd_kafka_MemberDescription_client_id(member);
        const rd_kafka_topic_partition_list_t* assigned =
            rd_kafka_MemberAssignment_partitions(rd_kafka_MemberDescription_assignment(member));
        // A null list leaves the member with no partitions. Topic names are not kept, so a member
        // that holds partition 0 of two topics has 0 twice.
        for (int p = 0; assigned != nullptr && p < assigned->cnt; ++p)
            entry.partitions.push_back(assigned->elems[p].partition);
        // A fixed order lets callers compare assignments directly.
        std::sort(entry.partitions.begin(), entry.partitions.end());
        result.members.push_back(std::move(entry));
    }
    return result;
}

namespace {

// Gives one line for error messages, such as "Stable, 2 member(s); a holds 0 1; b holds 2".
std::string describe(const GroupDescription& group) {
    std::string text = group.state + ", " + std::to_string(group.members.size()) + " member(s)";
    for (const auto& member : group.members) {
        text += "; " + member.client_id + " holds";
        for (const auto partition : member.partitions) text += " " + std::to_string(partition);
    }
    return text;
}

}  // namespace

GroupDescription wait_for_stable_group(const std::string& bootstrap, const std::string& group, std::size_t members,
                                       std::size_t partitions, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Uses the default timeout of `describe_group`, not the time left here, and an exception
        // from it ends the wait at once.
        const GroupDescription description = describe_group(bootstrap, group);
        std::size_t held = 0;
        bool every_member_holds_one = true;
        for (const auto& member : description.members) {
            held += member.partitions.size();
            every_member_holds_one = every_member_holds_one && !member.partitions.empty();
        }
        // The total alone is not enough: for 2 members and 3 partitions, holdings of 2 and 1 pass,
        // but 3 and 0 also add up to 3 and are refused because one member is idle.
        if (description.state == "Stable" && description.members.size() == members && held == partitions &&
            every_member_holds_one)
            return description;
        // Checked after the description, so the message can report the state that failed the test.
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("consumer group \"" + group + "\" did not settle with " + std::to_string(members) +
                                     " member(s) holding " + std::to_string(partitions) +
                                     " partition(s); last seen: " + describe(description));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

}  // namespace virelle::test_support
