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

ConfPtr make_conf(const Configuration& options, RdKafka::DeliveryReportCb* delivery_reports) {
  ConfPtr conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::string errstr;
  for (const auto& [name, value] : options) {
    const bool ok = conf->set(name, value, errstr) == RdKafka::Conf::CONF_OK;
    check(ok, "setting client option \"" + name + "\" to \"" + value + "\"", errstr);
  }
  if (delivery_reports != nullptr) {
    const bool ok = conf->set("dr_cb", delivery_reports, errstr) == RdKafka::Conf::CONF_OK;
    check(ok, "registering the delivery report callback", errstr);
  }
  return conf;
}

}  // namespace virelle
