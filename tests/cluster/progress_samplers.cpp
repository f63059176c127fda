#include "tests/cluster/progress_samplers.hpp"

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafkacpp.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "tests/support/kafka_admin.hpp"

namespace virelle::cluster_test {

namespace {

// A short timeout per request: a sample that waits for a broker that is away is no sample.
constexpr int request_timeout_ms = 1000;

struct HandleDeleter {
  void operator()(rd_kafka_t* handle) const { rd_kafka_destroy(handle); }
};

class StoredMessages {
 public:
  StoredMessages(const std::string& bootstrap, std::string topic)
      : topic_(std::move(topic)),
        partitions_(static_cast<int>(test_support::partition_states(bootstrap, topic_).size())) {
    std::array<char, 512> errstr{};
    rd_kafka_conf_t* conf = rd_kafka_conf_new();
    if (rd_kafka_conf_set(conf, "bootstrap.servers", bootstrap.c_str(), errstr.data(), errstr.size()) !=
            RD_KAFKA_CONF_OK ||
        rd_kafka_conf_set(conf, "log_level", "0", errstr.data(), errstr.size()) != RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      throw std::runtime_error(std::string("configuring the end offset reader: ") + errstr.data());
    }
    handle_.reset(rd_kafka_new(RD_KAFKA_PRODUCER, conf, errstr.data(), errstr.size()));
    if (!handle_) {
      rd_kafka_conf_destroy(conf);
      throw std::runtime_error(std::string("creating the end offset reader: ") + errstr.data());
    }
  }

  std::optional<std::int64_t> count() {
    std::int64_t total = 0;
    for (int p = 0; p < partitions_; ++p) {
      std::int64_t low = 0, high = 0;
      if (rd_kafka_query_watermark_offsets(handle_.get(), topic_.c_str(), p, &low, &high, request_timeout_ms) !=
          RD_KAFKA_RESP_ERR_NO_ERROR)
        return std::nullopt;
      total += high;
    }
    return total;
  }

 private:
  std::string topic_;
  int partitions_;
  std::unique_ptr<rd_kafka_t, HandleDeleter> handle_;
};

class CommittedMessages {
 public:
  CommittedMessages(const std::string& bootstrap, const std::string& group, std::string topic)
      : topic_(std::move(topic)),
        partitions_(static_cast<int>(test_support::partition_states(bootstrap, topic_).size())) {
    std::string errstr;
    const std::unique_ptr<RdKafka::Conf> conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
    if (conf->set("bootstrap.servers", bootstrap, errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("group.id", group, errstr) != RdKafka::Conf::CONF_OK ||
        conf->set("log_level", "0", errstr) != RdKafka::Conf::CONF_OK)
      throw std::runtime_error("configuring the committed offset reader: " + errstr);
    // Never subscribes: committed() asks the coordinator without joining the group.
    reader_.reset(RdKafka::KafkaConsumer::create(conf.get(), errstr));
    if (!reader_) throw std::runtime_error("creating the committed offset reader: " + errstr);
  }
  CommittedMessages(const CommittedMessages&) = delete;
  CommittedMessages& operator=(const CommittedMessages&) = delete;
  ~CommittedMessages() { reader_->close(); }

  std::optional<std::int64_t> count() {
    std::vector<RdKafka::TopicPartition*> list;
    for (int p = 0; p < partitions_; ++p) list.push_back(RdKafka::TopicPartition::create(topic_, p));
    const auto error = reader_->committed(list, request_timeout_ms);
    std::int64_t total = 0;
    for (const auto* partition : list) total += std::max<std::int64_t>(0, partition->offset());
    RdKafka::TopicPartition::destroy(list);
    if (error != RdKafka::ERR_NO_ERROR) return std::nullopt;
    return total;
  }

 private:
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
