// The at-least-once mode's one producer of results, for both output topics.
// Results leave without waiting; their delivery reports are served as the
// collector goes on, and a flush before each commit of input offsets tells
// whether everything produced so far was delivered.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "kafka/kafka_client.hpp"
#include "kafka/produce_batch.hpp"
#include "kafka/serial_ledger.hpp"
#include "status/work_counts.hpp"

namespace virelle {

// Its own delivery report callback: as a base, the callback outlives the
// client, which is a member and released first.
class async_result_producer : private RdKafka::DeliveryReportCb {
 public:
  // How long flush_and_check() waits for the results still under way.
  static constexpr std::chrono::milliseconds default_flush_timeout{30'000};

  struct options {
    // Wait for each result's delivery inside send(), as flush_and_check()
    // does: one broker round trip per result.
    bool flush_each_result = false;
    std::chrono::milliseconds flush_timeout = default_flush_timeout;
  };

  // Results count in `delivered` (when given) once their delivery is
  // reported, or as refused once refused for their size; refusals for size
  // are also written to `log`. Both must outlive the
  // producer. Throws kafka_error when the client refuses an option or cannot
  // be created.
  async_result_producer(const Configuration& configuration, work_figures* delivered, options settings,
                        std::ostream& log = std::cerr);

  async_result_producer(const async_result_producer&) = delete;
  async_result_producer& operator=(const async_result_producer&) = delete;

  // Makes the client's handle of `topic` now, so that its metadata is asked
  // for while the client connects rather than at the first send. Throws
  // kafka_error when the client refuses the topic.
  void open_topic(const std::string& topic);

  // Queues `payload` for `topic`, keyed by `*key` or unkeyed when `key` is
  // null, the partition left to the client's partitioner; `cid` names the
  // cascade in the lines about it and `kind` (with `window` for a partial
  // series) is the figure it counts in once delivered (count_published). Waits for room while the client's queue is full. Returns false
  // when the client refuses the message at once for its size (the refusal
  // written and counted); a refusal for size that the broker reports later is
  // written and counted when its report is served. With flush_each_result,
  // returns only once the result is delivered, as flush_and_check(). Throws
  // kafka_error when the client refuses the message otherwise, and as serve()
  // once a delivery has failed.
  bool send(const std::string& topic, const std::string* key, const std::string& payload, const std::string& cid,
            result_kind kind, double window = 0);

  // Serves the delivery reports that have arrived, without waiting. Throws
  // kafka_error naming the topic, the cascade and the client's error text
  // once a delivery has failed for a reason other than the result's size; the
  // failure stands: every later call throws it again.
  void serve();

  // Returns once every result sent so far is delivered or refused for its
  // size: then the input offsets of the events that made them may be
  // committed. Throws kafka_error as serve() does when a delivery failed, now
  // or at any time before (a failed result is never delivered, so nothing
  // after it may be committed either), and naming the topics of the results
  // still under way when flush_timeout passes.
  void flush_and_check();

  // Results sent whose delivery report has not been served yet.
  std::size_t inFlight() const noexcept { return under_way.size(); }
  // Results of `topic` refused for their size, at once or by the broker.
  std::uint64_t refusedCount(const std::string& topic) const;

 private:
  // What the report of one result needs: the result's message carries its
  // serial number as its opaque value.
  struct result_record {
    const std::string* topic;  // the topic of one of `batches`' lanes
    std::string cid;
    result_kind kind;
    double window;
  };

  // The results of a topic not handed to the client yet go together, in the
  // order sent, at the next serve() or flush, or once there are
  // topic_batches::batch_size of them. One the client refuses is refused for
  // its size (written and counted) or the failure that stands.
  void produce_pending(topic_batches::lane& lane);
  void produce_all_pending();
  void dr_cb(RdKafka::Message& message) override;
  void refused(const std::string& topic, const std::string& cid, std::size_t bytes, result_kind kind);
  void throw_if_failed() const;

  work_figures* delivered;
  options settings;
  std::ostream& log;
  serial_ledger<result_record> under_way;
  std::map<std::string, std::uint64_t, std::less<>> refusals;
  std::optional<kafka_error> failure;  // the first delivery that failed
  ProducerPtr producer;                // registers this object as its delivery report callback
  std::size_t message_limit = 0;       // the client's message.max.bytes
  topic_batches batches;               // declared after `producer`: released before the client
};

}  // namespace virelle
