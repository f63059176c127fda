#include "Collector.hpp"

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "SourceProcessor.hpp"
#include "collectorParams.hpp"
#include "event_decoder.hpp"
#include "skip_reporter.hpp"
#include "stop_signal.hpp"
#include "virelleConsumer.hpp"
#include "virelleProducer.hpp"

namespace virelle {

void run_collector(const std::string& config_path) {
  const params::collector config(config_path);
  params::require_complete(config, config_path);
  install_stop_handlers();

  tweetConsumer consumer(config);
  consumer.subscribeTopic();
  std::string kind = "out_properties";
  size_Producer size_producer(config, kind);
  kind = "out_series";
  serie_Producer serie_producer(config, kind);

  // One processor per source number ever seen, kept for the whole run.
  std::map<std::int32_t, std::unique_ptr<Processor>> processors;
  skip_reporter skips(std::cerr);

  // Reused for every message, so that decoding allocates only when a text
  // outgrows what an earlier one needed.
  Tweet event;
  std::string cascade_id;

  while (!stop_requested()) {
    const MessagePtr message = consumer.poll(collector_poll_timeout);
    // Nothing within the timeout, or an error the client reports as a message:
    // the client recovers by itself, nothing to do here.
    if (message->err() != RdKafka::ERR_NO_ERROR) continue;

    const std::string_view payload(static_cast<const char*>(message->payload()), message->len());
    // key_pointer() rather than key(): the latter allocates a std::string per message.
    std::optional<std::string_view> key;
    if (message->key_pointer() != nullptr)
      key.emplace(static_cast<const char*>(message->key_pointer()), message->key_len());
    const decode_outcome decoded = decode_event(key, payload, event, cascade_id);
    if (!decoded) {
      skips.report(message->topic_name(), message->partition(), message->offset(), decoded.failure);
      continue;
    }

    const auto number = static_cast<std::int32_t>(event.source);
    std::unique_ptr<Processor>& processor = processors[number];
    if (!processor) processor = std::make_unique<Processor>(serie_producer, size_producer, config, number);
    processor->process(event, cascade_id);
  }

  skips.finish();
  consumer.close();
}

}  // namespace virelle
