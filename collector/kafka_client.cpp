/*
 * Holds the helpers that the Kafka clients share: building a configuration from options and
 * callbacks, caching topic handles and sorting error codes. Failures pass through the check()
 * overloads, which throw kafka_error with the operation first and the client's own text after it.
 */
#include "kafka_client.hpp"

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

// Creates a topic's handle on first use and returns the same one afterwards. The check comes
// before the insertion, so a failed creation leaves no entry and the next call tries again.
RdKafka::Topic& topic_handles::of(RdKafka::Producer& producer, const std::string& topic) {
  auto known = handles.find(topic);
  if (known == handles.end()) {
    std::string errstr;
    TopicPtr handle(RdKafka::Topic::create(&producer, topic, nullptr, errstr));
    check(handle != nullptr, "producing a message to topic \"" + topic + "\"", errstr);
    known = handles.emplace(topic, std::move(handle)).first;
  }
  return *known->second;
}

bool is_size_refusal(RdKafka::ErrorCode code) noexcept {
  return code == RdKafka::ERR_MSG_SIZE_TOO_LARGE || code == RdKafka::ERR_RECORD_LIST_TOO_LARGE;
}

// Matches case-sensitive fragments anywhere in the name: "sasl.password" is caught by "password",
// and a name that merely contains "token" is masked too.
bool is_secret_option(std::string_view name) {
  for (const std::string_view marker : {"password", "secret", "jaas", "key.pem", "token"})
    if (name.find(marker) != std::string_view::npos) return true;
  return false;
}

std::string shown_value(std::string_view name, const std::string& value) {
  return is_secret_option(name) ? "***" : value;
}

// Stops at the first option the client refuses, with its value masked in the error if the name
// looks secret. The callbacks are registered by pointer and stay the caller's, so they must
// outlive the client built from the result.
ConfPtr make_conf(const Configuration& options, RdKafka::DeliveryReportCb* delivery_reports,
                  RdKafka::RebalanceCb* rebalance, RdKafka::EventCb* events) {
  ConfPtr conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::string errstr;
  for (const auto& [name, value] : options) {
    const bool ok = conf->set(name, value, errstr) == RdKafka::Conf::CONF_OK;
    check(ok, "setting client option \"" + name + "\" to \"" + shown_value(name, value) + "\"", errstr);
  }
  if (delivery_reports != nullptr) {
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
  }
  return conf;
}

}  // namespace virelle
