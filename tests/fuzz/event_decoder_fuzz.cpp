// Fuzz target: the collector's decoder of the input messages (key and payload).
//
// Input: the message key, a line end, then the payload (which may hold further line ends). An
// input without a line end is a message without a key whose payload is the whole input.
//
// Invariants:
//  - decode_event never throws and, when it refuses a message, says why and leaves the record and
//    the cascade id as they were;
//  - an accepted payload is exactly the frame rebuilt from the decoded fields and the number texts
//    that stood in it, and those texts convert to the decoded numbers;
//  - the decoded fields, encoded again with plain integer numbers, decode to the same fields.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "input/event_decoder.hpp"
#include "fuzz_support.hpp"

namespace {

using virelle::Tweet;
using virelle::fuzz::check;

bool same(const Tweet& a, const Tweet& b) {
  return a.type == b.type && a.source == b.source && a.msg == b.msg && a.t == b.t && a.m == b.m && a.info == b.info;
}

template <typename Number>
bool converts_to(std::string_view text, Number expected) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value == expected;
}

std::string frame(const Tweet& event, std::string_view t, std::string_view m, std::string_view id) {
  std::string text = "{\"type\": \"";
  text.append(event.type).append("\", \"msg\": \"").append(event.msg).append("\", \"t\": ").append(t);
  text.append(", \"m\": ").append(m).append(", \"tweet_id\": ").append(id).append(", \"info\": \"");
  text.append(event.info).append("\"}");
  return text;
}

// Checks an accepted payload against the fields decoded from it.
void check_accepted(std::optional<std::string_view> key, std::string_view payload, const Tweet& event,
                    const std::string& cascade_id) {
  check(key.has_value() && converts_to(*key, static_cast<std::int32_t>(event.source)) &&
            event.source == static_cast<double>(static_cast<std::int32_t>(event.source)),
        "the source is the key's number");
  check(event.type.find('"') == std::string::npos, "the type holds no double quote");
  check(!cascade_id.empty() && cascade_id.find_first_not_of("0123456789") == std::string::npos,
        "the cascade id is a decimal number");

  // The payload with the decoded texts taken away at both ends leaves "<t>, "m": <m>".
  const std::string prefix = "{\"type\": \"" + event.type + "\", \"msg\": \"" + event.msg + "\", \"t\": ";
  const std::string suffix = ", \"tweet_id\": " + cascade_id + ", \"info\": \"" + event.info + "\"}";
  check(payload.size() >= prefix.size() + suffix.size() && payload.starts_with(prefix) && payload.ends_with(suffix),
        "the payload is the frame of the decoded texts", payload);
  const std::string_view numbers = payload.substr(prefix.size(), payload.size() - prefix.size() - suffix.size());
  const auto m_at = numbers.rfind(", \"m\": ");
  check(m_at != std::string_view::npos, "the numbers part holds \"m\"", numbers);
  const std::string_view t_text = numbers.substr(0, m_at);
  const std::string_view m_text = numbers.substr(m_at + 7);
  check(converts_to(t_text, event.t), "the t text converts to the decoded t", t_text);
  double m = 0;
  const auto [m_end, m_error] = std::from_chars(m_text.data(), m_text.data() + m_text.size(), m);
  check(m_error == std::errc{} && m_end == m_text.data() + m_text.size() && std::isfinite(m) &&
            std::round(m) == static_cast<double>(event.m),
        "the m text rounds to the decoded m", m_text);
  check(frame(event, t_text, m_text, cascade_id) == payload, "the frame rebuilt from its parts is the payload");

  // Encoded again with plain integers, the fields decode to themselves.
  const std::string again = frame(event, std::to_string(event.t), std::to_string(event.m), cascade_id);
  Tweet decoded;
  std::string decoded_id;
  const auto outcome = virelle::decode_event(key, again, decoded, decoded_id);
  check(static_cast<bool>(outcome), "the re-encoded frame is accepted", outcome.failure ? outcome.failure : "");
  check(same(decoded, event) && decoded_id == cascade_id, "the re-encoded frame decodes to the same fields", again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = virelle::fuzz::as_text(data, size);
  std::optional<std::string_view> key;
  std::string_view payload = input;
  if (const auto line_end = input.find('\n'); line_end != std::string_view::npos) {
    key = input.substr(0, line_end);
    payload = input.substr(line_end + 1);
  }

  // Fields that no decoded message can produce, to see that a refusal leaves them alone.
  Tweet event;
  event.type = "untouched \"type\"";
  event.source = 0.5;
  event.msg = "untouched";
  event.t = -7;
  event.m = -9;
  event.info = "untouched";
  std::string cascade_id = "untouched";
  const Tweet before = event;

  const auto outcome = virelle::decode_event(key, payload, event, cascade_id);
  if (!outcome) {
    check(*outcome.failure != '\0', "a refusal says why");
    check(same(event, before) && cascade_id == "untouched", "a refused message changes nothing", outcome.failure);
    return 0;
  }
  check_accepted(key, payload, event, cascade_id);
  return 0;
}
