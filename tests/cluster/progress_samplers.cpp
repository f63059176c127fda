#include "tests/cluster/progress_samplers.hpp"

#include <librdkafka/rdkafkacpp.h>

#include <memory>
#include <stdexcept>

#include "tests/support/kafka_admin.hpp"

namespace virelle::cluster_test {

namespace {

// A short timeout per request: a sample that waits for a broker that is away is no sample.
constexpr int request_timeout_ms = 1000;

// Reads the topic from its beginning as any consumer would (the consumer follows the partitions
// to their new leaders) and counts what it has read. Querying the end offsets instead is no
// measure: the client's query for a partition whose leader died waits far beyond its timeout.
class StoredMessages {
 public:
  StoredMessages(const std::string& bootstrap, const std::string& topic) {
    std::string errstr;
    const std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
    if (conf->set("bootstrap.servers", bootstrap, errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("group.id", "progress-watch", errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("enable.auto.commit", "false", errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("fetch.wait.max.ms", "50", errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("log_level", "0", errstr) != RdKafka::Conf::CONF_OK)
      throw std::runtime_error("configuring the reader of \"" + topic + "\": " + errstr);
    reader_.reset(RdKafka::KafkaConsumer::create(conf.get(), errstr));
    if (!reader_) throw std::runtime_error("creating the reader of \"" + topic + "\": " + errstr);
    std::vector<RdKafka::TopicPartition*> list;
    const auto partitions = test_support::partition_states(bootstrap, topic).size();
    for (std::size_t p = 0; p < partitions; ++p)
      list.push_back(
          RdKafka::TopicPartition::create(topic, static_cast<std::int32_t>(p), RdKafka::Topic::OFFSET_BEGINNING));
    // assign(), not subscribe(): no group to join, and nothing is committed.
    const auto assigned = reader_->assign(list);
    RdKafka::TopicPartition::destroy(list);
    if (assigned != RdKafka::ERR_NO_ERROR)
      throw std::runtime_error("assigning the partitions of \"" + topic + "\": " + RdKafka::err2str(assigned));
  }
  StoredMessages(const StoredMessages&) = delete;
  StoredMessages& operator=(const StoredMessages&) = delete;
  ~StoredMessages() { reader_->close(); }

  // Everything read so far, after reading what has arrived since the last call.
  std::optional<std::int64_t> count() {
    for (;;) {
      const std::unique_ptr<RdKafka::Message> message(reader_->consume(10));
      if (message->err() != RdKafka::ERR_NO_ERROR) break;
      ++read_;
    }
    return read_;
  }

 private:
  std::unique_ptr<RdKafka::KafkaConsumer> reader_;
  std::int64_t read_ = 0;
};

class CommittedMessages {
 public:
  CommittedMessages(std::string bootstrap, std::string group, std::string topic)
      : bootstrap_(std::move(bootstrap)),
        group_(std::move(group)),
        topic_(std::move(topic)),
        partitions_(static_cast<int>(test_support::partition_states(bootstrap_, topic_).size())) {}
  CommittedMessages(const CommittedMessages&) = delete;
  CommittedMessages& operator=(const CommittedMessages&) = delete;
  ~CommittedMessages() { disconnect(); }

  std::optional<std::int64_t> count() {
    if (!reader_) connect();
    std::vector<RdKafka::TopicPartition*> list;
    for (int p = 0; p < partitions_; ++p) list.push_back(RdKafka::TopicPartition::create(topic_, p));
    auto error = reader_->committed(list, request_timeout_ms);
    std::int64_t total = 0;
    for (const auto* partition : list) {
      if (partition->err() != RdKafka::ERR_NO_ERROR) error = partition->err();
      total += std::max<std::int64_t>(0, partition->offset());
    }
    RdKafka::TopicPartition::destroy(list);
    if (error == RdKafka::ERR_NO_ERROR) return total;
    disconnect();
    return std::nullopt;
  }

 private:
  void connect() {
    std::string errstr;
    const std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
    if (conf->set("bootstrap.servers", bootstrap_, errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("group.id", group_, errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("log_level", "0", errstr) != RdKafka::Conf::CONF_OK)
      throw std::runtime_error("configuring the committed offset reader: " + errstr);
    // Never subscribes: committed() asks the coordinator without joining the group.
    reader_.reset(RdKafka::KafkaConsumer::create(conf.get(), errstr));
    if (!reader_) throw std::runtime_error("creating the committed offset reader: " + errstr);
  }

  void disconnect() {
    if (!reader_) return;
    reader_->close();
    reader_.reset();
  }

  std::string bootstrap_;
  std::string group_;
  std::string topic_;
  int partitions_;
  std::unique_ptr<RdKafka::KafkaConsumer> reader_;
};

}  // namespace

ProgressWatch::Sampler stored_messages(const std::string& bootstrap, const std::string& topic) {
  auto reader = std::make_shared<StoredMessages>(bootstrap, topic);
  return [reader] { return reader->count(); };
}

ProgressWatch::Sampler committed_messages(const std::string& bootstrap, const std::string& group,
                                          const std::string& topic) {
  auto reader = std::make_shared<CommittedMessages>(bootstrap, group, topic);
  return [reader] { return reader->count(); };
}

}  // namespace virelle::cluster_test
