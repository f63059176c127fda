// The real broker run by scripts/kafka: `./run test` starts it and sets VIRELLE_KAFKA_BOOTSTRAP;
// without that variable these tests skip themselves.
#include "tests/support/command.hpp"
#include "tests/support/kafka_admin.hpp"
#include "tests/support/kafka_env.hpp"
#include "tests/support/topic_io.hpp"

#include <gtest/gtest.h>
#include <librdkafka/rdkafkacpp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <set>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace virelle::test_support;
using virelle::test_support::run_command;

namespace {

const std::string kafka_script = std::string(VIRELLE_SOURCE_DIR) + "/scripts/kafka";

// Gives each test the broker's address in `bootstrap_`. A skip in SetUp keeps the test body from
// running, so the bodies can rely on the address being set.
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
    // The command name in parentheses may contain ')' itself, so the last one marks where the
    // state letter follows, after one space.
    const auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && line.compare(close_paren + 2, 1, "Z") == 0;
}

// A set ignores order, since lines from several partitions interleave freely, and it also folds
// repeated lines into one. Callers that compare whole outputs need expected lines that are all
// different.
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
    // A message without a key shows up as "?=...", which fails the comparison below with a
    // readable value instead of reading an empty optional.
    for (const auto& m : messages) seen.push_back(m.key.value_or("?") + "=" + m.payload);
    // Auto-created topics have one partition: the order is the produced order.
    EXPECT_EQ(seen, (std::vector<std::string>{"a=one", "b=two", "a=three"}));
}

TEST_F(RealKafka, CreateTopicSetsThePartitionCountAndKcatConsumesInAGroup) {
    const auto topic = unique_topic_name("grouped");
    // The script takes the broker's address from its environment, so each call here passes the
    // address on explicitly.
    const auto created = run_command({kafka_script, "create-topic", topic, "3"}, {},
                                     {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    ASSERT_EQ(created.status, 0) << created.errors;
    const auto listing = run_command({KCAT_PROGRAM, "-b", bootstrap_, "-L", "-t", topic});
    EXPECT_NE(listing.output.find("topic \"" + topic + "\" with 3 partitions"), std::string::npos)
        << listing.output;
    // Asked again, the same count is fine; another count is not silently reported as made.
    const auto again = run_command({kafka_script, "create-topic", topic, "3"}, {},
                                   {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    EXPECT_EQ(again.status, 0) << again.errors;
    const auto other_count = run_command({kafka_script, "create-topic", topic, "5"}, {},
                                         {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    EXPECT_EQ(other_count.status, 1);
    EXPECT_NE(other_count.errors.find("topic \"" + topic + "\" already exists with 3 partition(s), not 5"),
              std::string::npos)
        << other_count.errors;

    std::vector<OutgoingMessage> messages;
    std::set<std::string> expected;
    // Keys repeat from key0 to key6, spreading messages over the partitions, while the values run
    // from 0 to 29. All 30 key=value lines are distinct, so none is lost when they are held in a
    // set.
    for (int i = 0; i < 30; ++i) {
        messages.push_back({"key" + std::to_string(i % 7), "value " + std::to_string(i)});
        expected.insert(*messages.back().key + "=" + messages.back().payload);
    }
    produce_messages(bootstrap_, topic, messages);
    // The group name comes from the unique topic name, so the group has no committed offsets and
    // `earliest` makes it start at the first message. `-e` ends kcat once it reaches the end of
    // the partitions; without it the command would keep waiting for more.
    const auto consumed = run_command({KCAT_PROGRAM, "-b", bootstrap_, "-G", topic + "-group", "-X",
                                       "auto.offset.reset=earliest", "-e", "-q", "-f", "%k=%s\n", topic});
    ASSERT_EQ(consumed.status, 0) << consumed.errors;
    EXPECT_EQ(lines_of(consumed.output), expected);
}

TEST_F(RealKafka, CreateTopicRejectsBadArgumentsNamingThem) {
    // Each of the three calls has exactly one bad argument, so the error has to name that one:
    // first the topic name, then the partition count, then the replication factor.
    const auto bad_name = run_command({kafka_script, "create-topic", "no spaces", "2"}, {},
                                      {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    EXPECT_EQ(bad_name.status, 1);
    EXPECT_NE(bad_name.errors.find("invalid topic name \"no spaces\""), std::string::npos) << bad_name.errors;
    const auto bad_count = run_command({kafka_script, "create-topic", "fine", "zero"}, {},
                                       {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    EXPECT_EQ(bad_count.status, 1);
    EXPECT_NE(bad_count.errors.find("invalid partition count \"zero\""), std::string::npos) << bad_count.errors;
    const auto bad_replication = run_command({kafka_script, "create-topic", "fine", "2", "0"}, {},
                                             {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    EXPECT_EQ(bad_replication.status, 1);
    EXPECT_NE(bad_replication.errors.find("invalid replication factor \"0\""), std::string::npos)
        << bad_replication.errors;
}

// A replication factor the broker can meet is taken; one it cannot (more replicas than the single
// broker) is refused with the broker's reason.
TEST_F(RealKafka, CreateTopicTakesAReplicationFactorTheBrokerCanMeet) {
    const auto topic = unique_topic_name("replicated");
    const auto created = run_command({kafka_script, "create-topic", topic, "2", "1"}, {},
                                     {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    ASSERT_EQ(created.status, 0) << created.errors;
    const auto partitions = partition_states(bootstrap_, topic);
    ASSERT_EQ(partitions.size(), 2u);
    for (const auto& partition : partitions) EXPECT_EQ(partition.replicas.size(), 1u);

    // The topic name is new, so the refusal cannot come from a topic that already exists; only the
    // factor of 3 is at odds with the single broker.
    const auto too_many = run_command({kafka_script, "create-topic", unique_topic_name("unreplicable"), "1", "3"},
                                      {}, {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
    EXPECT_NE(too_many.status, 0);
    EXPECT_NE(too_many.errors.find("replication factor"), std::string::npos) << too_many.errors;
}

// A second broker on other ports and its own folder: start, status, stop and status again.
TEST_F(RealKafka, ScriptStartsReportsAndStopsItsOwnBroker) {
    const int port = std::stoi(bootstrap_.substr(bootstrap_.rfind(':') + 1)) + 2;
    // The process id in the folder name keeps test runs going on at the same time out of each
    // other's broker data.
    const auto dir = std::filesystem::temp_directory_path() / ("kafka-lifecycle-" + std::to_string(getpid()));
    const std::map<std::string, std::string> env{{"VIRELLE_KAFKA_PORT", std::to_string(port)},
                                                 {"VIRELLE_KAFKA_CONTROLLER_PORT", std::to_string(port + 1)},
                                                 {"VIRELLE_KAFKA_DIR", dir.string()}};
    const std::string address = "127.0.0.1:" + std::to_string(port);

    const auto started = run_command({kafka_script, "start"}, {}, env);
    ASSERT_EQ(started.status, 0) << started.errors;
    EXPECT_EQ(started.output, address + "\n");
    // Starting a running broker again succeeds and prints the same address alone on standard
    // output, so a caller can read the address without knowing whether the broker was up. The
    // remark about it goes to standard error.
    const auto again = run_command({kafka_script, "start"}, {}, env);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, address + "\n");
    EXPECT_NE(again.errors.find("already running"), std::string::npos) << again.errors;

    const auto running = run_command({kafka_script, "status"}, {}, env);
    EXPECT_EQ(running.status, 0);
    EXPECT_NE(running.output.find("running (pid "), std::string::npos) << running.output;
    const auto listing = run_command({KCAT_PROGRAM, "-b", address, "-L"});
    EXPECT_EQ(listing.status, 0);

    // The pid has to be read while the broker still runs, because the later status no longer
    // prints it. Adding 4 skips "pid ", and stoi stops at the first character that is not a digit.
    const auto pid = std::stoi(running.output.substr(running.output.find("pid ") + 4));
    const auto stopped = run_command({kafka_script, "stop"}, {}, env);
    EXPECT_EQ(stopped.status, 0) << stopped.errors;
    // Checked once, without polling: `stop` itself has to wait until the process is over.
    EXPECT_TRUE(has_ended(pid)) << "stop returned before the broker ended";
    const auto after = run_command({kafka_script, "status"}, {}, env);
    // Status 3 tells "not running" apart from both success and the status 1 that the script gives
    // for bad arguments.
    EXPECT_EQ(after.status, 3);
    EXPECT_EQ(after.output, "not running\n");
    std::filesystem::remove_all(dir);
}

namespace {

// Commits `offsets` (partition -> next offset to read) of `topic` for consumer group `group`
// without joining it, as a consumer that has read that far would.
void commit_offsets(const std::string& bootstrap, const std::string& group, const std::string& topic,
                    const std::map<std::int32_t, std::int64_t>& offsets) {
    std::string error;
    const std::unique_ptr<RdKafka::Conf> conf{RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL)};
    // Auto commit is off so that the group ends up with exactly the offsets passed in, and nothing
    // is added when the consumer closes.
    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"bootstrap.servers", bootstrap}, {"group.id", group}, {"enable.auto.commit", "false"}}) {
        if (conf->set(name, value, error) != RdKafka::Conf::CONF_OK) throw std::runtime_error(name + ": " + error);
    }
    const std::unique_ptr<RdKafka::KafkaConsumer> consumer{RdKafka::KafkaConsumer::create(conf.get(), error)};
    if (!consumer) throw std::runtime_error("creating a consumer failed: " + error);
    // The librdkafka call takes raw pointers. `owned` holds the objects and frees them on every
    // way out, including the throws below, while `partitions` only lends them.
    std::vector<std::unique_ptr<RdKafka::TopicPartition>> owned;
    std::vector<RdKafka::TopicPartition*> partitions;
    for (const auto& [partition, offset] : offsets) {
        owned.emplace_back(RdKafka::TopicPartition::create(topic, partition, offset));
        partitions.push_back(owned.back().get());
    }
    const auto code = consumer->commitSync(partitions);
    // Closed before the result is looked at, so the consumer is shut down on the failure path too.
    consumer->close();
    if (code != RdKafka::ERR_NO_ERROR) throw std::runtime_error("commit failed: " + RdKafka::err2str(code));
    // A commit can succeed as a whole and still fail for single partitions; commitSync leaves each
    // partition's own result in the object that was passed in.
    for (const auto* partition : partitions) {
        if (partition->err() != RdKafka::ERR_NO_ERROR)
            throw std::runtime_error("commit of partition " + std::to_string(partition->partition()) +
                                     " failed: " + RdKafka::err2str(partition->err()));
    }
}

// The rows of the consumer-group tool's table, as column name -> value, keyed by partition.
std::map<std::int32_t, std::map<std::string, std::string>> lag_rows(const std::string& table) {
    std::istringstream lines(table);
    std::vector<std::string> columns;
    std::map<std::int32_t, std::map<std::string, std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        // Splitting at whitespace makes the padding of the table's columns irrelevant. It relies
        // on empty cells being printed as "-", which keeps the number of fields equal to the
        // number of columns.
        for (std::string word; words >> word;) fields.push_back(word);
        // The line starting with GROUP names the columns. Lines before it, and lines with another
        // number of words, such as blank lines or notices, are passed over. With the header "GROUP
        // TOPIC PARTITION", the line "g t 2" becomes rows[2] with GROUP=g, TOPIC=t and
        // PARTITION=2.
        if (!fields.empty() && fields[0] == "GROUP") {
            columns = fields;
        } else if (!columns.empty() && fields.size() == columns.size()) {
            std::map<std::string, std::string> row;
            for (std::size_t i = 0; i < fields.size(); ++i) row[columns[i]] = fields[i];
            // The partition number alone is the key, so the table must cover a single topic: a
            // second topic's partition 0 would replace the first one's.
            rows[std::stoi(row["PARTITION"])] = row;
        }
    }
    return rows;
}

}  // namespace

// A group that has read part of a topic: the script shows, per partition, the committed offset,
// the end offset and their difference; first with no member in the group, then while a member
// holds the partitions (as while a collector runs), when partitions not committed yet show too.
TEST_F(RealKafka, LagShowsPerPartitionWhatAGroupHasNotReadYet) {
    const auto topic = unique_topic_name("lagged");
    const auto group = topic + "-group";
    // Created explicitly with three partitions because the messages below name their partition
    // instead of leaving the choice to a key.
    create_topic(bootstrap_, topic, 3);
    // 10, 7 and 4 messages; the group has read 4 of the first partition and all of the second.
    std::vector<OutgoingMessage> messages;
    for (const auto& [partition, count] : {std::pair{0, 10}, std::pair{1, 7}, std::pair{2, 4}}) {
        for (int i = 0; i < count; ++i) messages.push_back({std::nullopt, "m" + std::to_string(i), partition});
    }
    produce_messages(bootstrap_, topic, messages);
    // Offsets are the next ones to read, so 4 means messages 0 to 3 are done and 7 is the end of
    // partition 1. Partition 2 is left out on purpose: the group has no offset there.
    commit_offsets(bootstrap_, group, topic, {{0, 4}, {1, 7}});
    ASSERT_EQ(committed_offset(bootstrap_, group, topic, 0), 4);

    struct Row {
        std::string committed, end, lag;
    };
    // The lag is the end offset minus the committed one: 10 - 4 = 6 and 7 - 7 = 0.
    const std::map<std::int32_t, Row> committed_rows{{0, {"4", "10", "6"}}, {1, {"7", "7", "0"}}};
    // Runs the script's `lag` command and compares its table with the expected rows, both in
    // number and in content. An ASSERT in here leaves only the lambda, not the test around it.
    const auto check_lag = [&](const std::map<std::int32_t, Row>& expected, bool with_member) {
        const auto lag = run_command({kafka_script, "lag", group}, {}, {{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}});
        ASSERT_EQ(lag.status, 0) << lag.errors;
        const auto rows = lag_rows(lag.output);
        ASSERT_EQ(rows.size(), expected.size()) << lag.output;
        for (const auto& [partition, row] : expected) {
            ASSERT_EQ(rows.count(partition), 1u) << "partition " << partition << "\n" << lag.output;
            const auto& shown = rows.at(partition);
            EXPECT_EQ(shown.at("GROUP"), group);
            EXPECT_EQ(shown.at("TOPIC"), topic);
            EXPECT_EQ(shown.at("CURRENT-OFFSET"), row.committed) << "partition " << partition << "\n" << lag.output;
            EXPECT_EQ(shown.at("LOG-END-OFFSET"), row.end) << "partition " << partition << "\n" << lag.output;
            EXPECT_EQ(shown.at("LAG"), row.lag) << "partition " << partition << "\n" << lag.output;
            // The tool prints "-" as the consumer id of a partition that no member holds, so this
            // column shows whether the group is active.
            EXPECT_EQ(shown.at("CONSUMER-ID") != "-", with_member) << lag.output;
        }
    };
    // No member: only the partitions the group committed.
    check_lag(committed_rows, false);

    // A member that holds all three partitions and commits nothing.
    std::string error;
    const std::unique_ptr<RdKafka::Conf> conf{RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL)};
    // With auto commit on, the messages consumed while waiting for the assignment would move the
    // group's offsets and change the table checked below.
    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"bootstrap.servers", bootstrap_}, {"group.id", group}, {"enable.auto.commit", "false"}}) {
        ASSERT_EQ(conf->set(name, value, error), RdKafka::Conf::CONF_OK) << error;
    }
    const std::unique_ptr<RdKafka::KafkaConsumer> member{RdKafka::KafkaConsumer::create(conf.get(), error)};
    ASSERT_TRUE(member) << error;
    ASSERT_EQ(member->subscribe({topic}), RdKafka::ERR_NO_ERROR);
    std::vector<RdKafka::TopicPartition*> assigned;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The client joins the group and receives its partitions while consume() is being called, so
    // the loop has to keep calling it. Each returned message or timeout is freed at once; dropping
    // it is harmless because nothing is committed.
    while (assigned.empty() && std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<RdKafka::Message>(member->consume(200));
        ASSERT_EQ(member->assignment(assigned), RdKafka::ERR_NO_ERROR);
    }
    // The count is saved first because destroy() frees the partition objects, which belong to the
    // caller, and empties the vector.
    const std::size_t partitions_held = assigned.size();
    RdKafka::TopicPartition::destroy(assigned);
    ASSERT_EQ(partitions_held, 3u) << "the member got no assignment within a minute";
    // The member knowing its assignment does not mean the broker already reports the group as
    // settled, and the script asks the broker.
    wait_for_stable_group(bootstrap_, group, 1, 3);

    auto with_member = committed_rows;
    with_member[2] = {"-", "4", "-"};  // never committed: no offset, hence no lag to tell
    check_lag(with_member, true);
    // Closed only after the check, since leaving the group would take away the consumer id that
    // the check expects.
    member->close();
}

TEST_F(RealKafka, TopicsListsAndDescribesTopicsAndLagNamesAnUnknownGroup) {
    const auto topic = unique_topic_name("listed");
    create_topic(bootstrap_, topic, 2);
    const std::map<std::string, std::string> env{{"VIRELLE_KAFKA_BOOTSTRAP", bootstrap_}};

    const auto listed = run_command({kafka_script, "topics"}, {}, env);
    ASSERT_EQ(listed.status, 0) << listed.errors;
    // Looking the name up in the set of lines demands a whole line equal to the topic, not merely
    // a line that contains it.
    EXPECT_EQ(lines_of(listed.output).count(topic), 1u) << listed.output;
    EXPECT_EQ(lines_of(listed.output).count("__consumer_offsets"), 0u) << "internal topics are left out";

    const auto described = run_command({kafka_script, "topics", topic}, {}, env);
    ASSERT_EQ(described.status, 0) << described.errors;
    EXPECT_NE(described.output.find("PartitionCount: 2"), std::string::npos) << described.output;

    // Built from this test's unique name, so no other test or earlier run can have created it; the
    // unknown group below is named the same way.
    const auto unknown_topic = run_command({kafka_script, "topics", topic + "-none"}, {}, env);
    EXPECT_EQ(unknown_topic.status, 1);
    EXPECT_NE(unknown_topic.errors.find("'" + topic + "-none' does not exist"), std::string::npos)
        << unknown_topic.errors;

    const auto unknown_group = run_command({kafka_script, "lag", topic + "-nobody"}, {}, env);
    EXPECT_EQ(unknown_group.status, 1);
    EXPECT_NE(unknown_group.errors.find("Group " + topic + "-nobody not found"), std::string::npos)
        << unknown_group.errors;
    // A tab followed by "at " begins each frame of a Java stack trace, so its absence shows that
    // the user gets only the message and not the tool's exception dump.
    EXPECT_EQ(unknown_group.errors.find("\tat "), std::string::npos) << "no stack trace:\n" << unknown_group.errors;

    // Port 1 on the loopback: nothing answers there.
    const auto nobody = run_command({kafka_script, "lag", "g"}, {}, {{"VIRELLE_KAFKA_BOOTSTRAP", "127.0.0.1:1"}});
    // An unreachable broker has to end in a plain error that names the address, so a wrong address
    // is not mistaken for an unknown group.
    EXPECT_EQ(nobody.status, 1);
    EXPECT_NE(nobody.errors.find("no Kafka broker answers at 127.0.0.1:1"), std::string::npos) << nobody.errors;
}
