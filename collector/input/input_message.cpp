/*
 * Wraps the Kafka client's raw message in views without copying, then hands them to the decoder
 * and passes a failure on to the skip reporter along with the message's position.
 */
#include "input/input_message.hpp"

#include "input/event_decoder.hpp"

namespace virelle {

input_message input_message::of(const rd_kafka_message_t& message) noexcept {
  input_message view;
  view.topic = rd_kafka_topic_name(message.rkt);
  view.partition = message.partition;
  view.offset = message.offset;
  // A key that is present but empty still counts as a key, so it fails as not decimal rather than
  // as missing.
  if (message.key != nullptr) view.key.emplace(static_cast<const char*>(message.key), message.key_len);
  if (message.payload != nullptr) view.payload = {static_cast<const char*>(message.payload), message.len};
  return view;
}

decode_outcome decode_input(const input_message& message, Tweet& event, std::string& cascade_id, skip_reporter& skips) {
  const decode_outcome decoded = decode_event(message.key, message.payload, event, cascade_id);
  if (!decoded) skips.report(message.topic, message.partition, message.offset, decoded.failure);
  return decoded;
}

}  // namespace virelle
