/*
 * Turns client failures into kafka_error, keeps topic handles, and builds client configurations.
 * Both check overloads end in the kafka_error constructor, which joins the operation and the
 * client's text. make_conf applies the options first and the callbacks after them, and sends the
 * client's message about a refused option through refusal_without_value before it is thrown.
 */
#include "kafka/kafka_client.hpp"

#include <cctype>

#include "kafka/client_log_lines.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

namespace {

std::string join(std::string_view operation, std::string_view client_text) {
  std::string text(operation);
  text += ": ";
  text += client_text;
  return text;
}

}  // namespace

kafka_error::kafka_error(std::string_view operation, std::string_view client_text)
    : std::runtime_error(join(operation, client_text)) {}

void check(RdKafka::ErrorCode code, std::string_view operation) {
  if (code != RdKafka::ERR_NO_ERROR) throw kafka_error(operation, RdKafka::err2str(code));
}

void check(bool ok, std::string_view operation, std::string_view client_text) {
  if (!ok) throw kafka_error(operation, client_text);
}

RdKafka::Topic& topic_handles::of(RdKafka::Producer& producer, const std::string& topic) {
  auto known = handles.find(topic);
  if (known == handles.end()) {
    std::string errstr;
    TopicPtr handle(RdKafka::Topic::create(&producer, topic, nullptr, errstr));
    // Checked before the handle is stored, so a refused topic leaves no null entry and the next
    // call tries again.
    check(handle != nullptr, "producing a message to topic \"" + topic + "\"", errstr);
    // The map owns the handle and its nodes do not move, so the returned reference stays valid as
    // other topics are added.
    known = handles.emplace(topic, std::move(handle)).first;
  }
  return *known->second;
}

bool is_size_refusal(RdKafka::ErrorCode code) noexcept {
  return code == RdKafka::ERR_MSG_SIZE_TOO_LARGE || code == RdKafka::ERR_RECORD_LIST_TOO_LARGE;
}

bool is_secret_option(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The options whose values the client itself keeps out of its logs.
  for (const std::string_view sensitive : {"sasl.username", "sasl.password", "sasl.oauthbearer.config",
                                           "sasl.oauthbearer.client.secret", "ssl.ca.pem", "ssl.key.location",
                                           "ssl.key.password", "ssl.key.pem", "ssl.keystore.password"})
    if (lower == sensitive) return true;
  // And any name that looks like one, a misspelt one included.
  for (const std::string_view marker : {"pass", "secret", "token", "key", "jaas"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

std::string shown_value(std::string_view name, const std::string& value) {
  return is_secret_option(name) ? "***" : value;
}

std::string refusal_without_value(std::string_view client_text, std::string_view name, std::string_view value) {
  const auto word_character = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  std::string text;
  std::size_t i = 0;
  while (i < client_text.size()) {
    const std::string_view rest = client_text.substr(i);
    // The name is tried first and copied whole, so a value that also occurs in it cannot mask part
    // of it: with name "client.id" and value "id", "client.id: id refused" becomes "client.id: ***
    // refused". An empty value is skipped below, because it would match without moving i forward.
    if (!name.empty() && rest.starts_with(name)) {
      text += name;
      i += name.size();
    } else if (!value.empty() && rest.starts_with(value) && (i == 0 || !word_character(client_text[i - 1])) &&
               (value.size() == rest.size() || !word_character(rest[value.size()]))) {
      // Reached only when no letter or digit touches the match; the start and end of the text
      // count as borders. A value of "1" is masked in "= 1" but left alone in "10".
      text += "***";
      i += value.size();
    } else {
      text += client_text[i++];
    }
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

ConfPtr make_conf(const Configuration& options, RdKafka::DeliveryReportCb* delivery_reports,
                  RdKafka::RebalanceCb* rebalance, RdKafka::EventCb* events) {
  ConfPtr conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::string errstr;
  for (const auto& [name, value] : options) {
    // The first refused option ends the loop, and conf frees the half-built configuration as the
    // exception leaves.
    if (conf->set(name, value, errstr) != RdKafka::Conf::CONF_OK)
      throw kafka_error("setting client option " + quoted_terminal_text(name),
                        refusal_without_value(errstr, name, value));
  }
  if (delivery_reports != nullptr) {
    // The call stands apart from check because arguments have no fixed order of evaluation: inside
    // it, the view of errstr could be taken before set() fills the string.
    const bool ok = conf->set("dr_cb", delivery_reports, errstr) == RdKafka::Conf::CONF_OK;
    check(ok, "registering the delivery report callback", errstr);
  }
  if (rebalance != nullptr) {
    const bool ok = conf->set("rebalance_cb", rebalance, errstr) == RdKafka::Conf::CONF_OK;
    check(ok, "registering the rebalance callback", errstr);
  }
  if (events != nullptr) {
    const bool ok = conf->set("event_cb", events, errstr) == RdKafka::Conf::CONF_OK;
    check(ok, "registering the event callback", errstr);
  } else {
    // Without an event callback the client would write its log lines itself,
    // raw.
    rd_kafka_conf_set_log_cb(conf->c_ptr_global(), write_client_log_line);
  }
  return conf;
}

}  // namespace virelle
