#include "input/input_message.hpp"

#include <optional>
#include <string_view>

#include "input/event_decoder.hpp"

namespace virelle {

decode_outcome decode_input(const RdKafka::Message& message, Tweet& event, std::string& cascade_id, skip_reporter& skips) {
  const std::string_view payload(static_cast<const char*>(message.payload()), message.len());
  // key_pointer() rather than key(): the latter allocates a std::string per message.
  std::optional<std::string_view> key;
  if (message.key_pointer() != nullptr)
    key.emplace(static_cast<const char*>(message.key_pointer()), message.key_len());
  const decode_outcome decoded = decode_event(key, payload, event, cascade_id);
  if (!decoded) skips.report(message.topic_name(), message.partition(), message.offset(), decoded.failure);
  return decoded;
}

}  // namespace virelle
