/*
 * Matches the payload against fixed separators, spaces included, instead of parsing it as JSON, so
 * reordered or differently spaced fields are refused. decode_event checks the key, peels the
 * fields off the end of the payload with take_last_field, converts the numbers and writes its
 * outputs after the last check has passed. Each failure is a fixed text whose opening words
 * skip_reason_of uses to classify it, so rewording one can change its reason.
 */
#include "input/event_decoder.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace virelle {

namespace {

constexpr std::string_view head = "{\"type\": \"";
constexpr std::string_view after_type = "\", \"msg\": \"";
constexpr std::string_view before_t = "\", \"t\": ";
constexpr std::string_view before_m = ", \"m\": ";
constexpr std::string_view before_id = ", \"tweet_id\": ";
constexpr std::string_view before_info = ", \"info\": \"";
constexpr std::string_view tail = "\"}";

bool is_decimal(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

enum class int_parse { ok, not_integer, out_of_range };

template <typename Integer>
int_parse parse_integer(std::string_view text, Integer& value) {
  // from_chars stops at the first character that does not fit, hence the comparison with the end:
  // "12x" yields 12 but is not_integer. Too many digits count as out_of_range even when other
  // characters follow them.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return int_parse::out_of_range;
  if (error != std::errc{} || end != text.data() + text.size()) return int_parse::not_integer;
  return int_parse::ok;
}

// The last occurrence of `separator` in `text`, as rfind() finds it. Every
// separator starts with a character that is rare in the fields after it, so
// memrchr() hops between candidates instead of comparing at every position.
std::size_t find_last(std::string_view text, std::string_view separator) {
  if (text.size() < separator.size()) return std::string_view::npos;
  // With 10 characters of text and a separator of 4, the starts 0 to 6 are tried, which keeps
  // memcmp inside the text.
  std::size_t candidates = text.size() - separator.size() + 1;  // starts tried: [0, candidates)
  while (candidates > 0) {
    const void* hit = memrchr(text.data(), separator.front(), candidates);
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at, separator.data(), separator.size()) == 0) return at;
    // The next search ends just before the failed hit, so the range shrinks each time and the loop
    // ends.
    candidates = at;
  }
  return std::string_view::npos;
}

// Splits `rest` at the last occurrence of `separator`: `field` becomes what
// follows it and `rest` what precedes it. False when there is none.
bool take_last_field(std::string_view& rest, std::string_view separator, std::string_view& field) {
  const auto at = find_last(rest, separator);
  if (at == std::string_view::npos) return false;
  field = rest.substr(at + separator.size());
  rest = rest.substr(0, at);
  return true;
}

}  // namespace

decode_outcome decode_event(std::optional<std::string_view> key, std::string_view payload, Tweet& event,
                            std::string& cascade_id) {
  if (!key) return {"the message has no key"};
  // A sign is refused here, so the source cannot be negative, and the conversion below can fail by
  // overflow alone.
  if (!is_decimal(*key)) return {"the key is not a decimal number"};
  std::int32_t source = 0;
  if (parse_integer(*key, source) != int_parse::ok) return {"the key does not fit a signed 32-bit integer"};

  if (!payload.starts_with(head)) return {"the payload does not start with {\"type\": \""};
  const auto type_end = payload.find('"', head.size());
  if (type_end == std::string_view::npos || payload.compare(type_end, after_type.size(), after_type) != 0)
    return {"the payload has no \"msg\" right after \"type\""};
  const std::string_view type = payload.substr(head.size(), type_end - head.size());
  const auto msg_begin = type_end + after_type.size();

  if (!payload.ends_with(tail)) return {"the payload does not end with \"}"};
  // A payload cut right after the opening quote of "msg" and closed by a brace passes both frame
  // checks by sharing that quote. It is one character too short, and the length computed below
  // would wrap around.
  if (payload.size() < msg_begin + tail.size()) return {"the payload is truncated after \"msg\""};
  // The message and every field after it, without the closing tail.
  std::string_view rest = payload.substr(msg_begin, payload.size() - tail.size() - msg_begin);

  std::string_view info, id, m_text, t_text;
  // The order must mirror the payload backwards, as each call cuts `rest` for the next. The
  // separator of "t" begins with the closing quote of "msg", so what remains at the end is the
  // bare message.
  if (!take_last_field(rest, before_info, info)) return {"the payload has no \"info\""};
  if (!take_last_field(rest, before_id, id)) return {"the payload has no \"tweet_id\""};
  if (!take_last_field(rest, before_m, m_text)) return {"the payload has no \"m\""};
  if (!take_last_field(rest, before_t, t_text)) return {"the payload has no \"t\""};
  const std::string_view msg = rest;

  constexpr const char* t_beyond =
      "\"t\" is out of range: the collector holds times from -(2^53 - 1) to 2^53 - 1 (9007199254740991)";
  std::int64_t t = 0;
  switch (parse_integer(t_text, t)) {
    case int_parse::ok: break;
    case int_parse::not_integer: return {"\"t\" is not a decimal integer"};
    case int_parse::out_of_range: return {t_beyond};
  }
  if (t > largest_event_time || t < -largest_event_time) return {t_beyond};

  double m = 0;
  // from_chars also reads "inf" and "nan" without an error, which is why isfinite is needed.
  const auto [m_end, m_error] = std::from_chars(m_text.data(), m_text.data() + m_text.size(), m);
  if (m_error != std::errc{} || m_end != m_text.data() + m_text.size() || !std::isfinite(m))
    return {"\"m\" is not a finite number"};
  const double rounded = std::round(m);
  // Checked while still a double, because converting an out-of-range value to an integer is
  // undefined. 2147483647.4 rounds down and passes; 2147483647.5 rounds to 2147483648 and is
  // refused.
  if (rounded < -2147483648.0 || rounded > 2147483647.0)
    return {"\"m\" does not fit a signed 32-bit integer once rounded"};

  if (!is_decimal(id)) return {"\"tweet_id\" is not a decimal number"};

  event.type.assign(type);
  event.source = static_cast<double>(source);
  // The text fields are still views into the payload; assign copies them, so the event may outlive
  // the message.
  event.msg.assign(msg);
  event.t = t;
  event.m = static_cast<std::int32_t>(rounded);
  event.info.assign(info);
  cascade_id.assign(id);
  return {};
}

}  // namespace virelle
