#include "config/client_options.hpp"

#include <stdexcept>

#include "config/host_name.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

namespace {

void append(Configuration& to, const params::section::client_options& from) {
  for (const auto& option : from) to.push_back(option);
}

void check_section(const params::section::client_options& options, const std::string& section, const std::string& path) {
  for (const auto& [name, value] : options) {
    const ConfPtr conf(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
    std::string errstr;
    if (conf->set(name, value, errstr) == RdKafka::Conf::CONF_OK) continue;
    throw std::runtime_error("Configuration file " + quoted_terminal_text(path) + ", section [" + section +
                             "], key " + quoted_terminal_text(name) + ": the Kafka client refuses it: " +
                             terminal_text(refusal_without_value(errstr, name, value)));
  }
}

}  // namespace

Configuration consumer_configuration(const params::collector& config, const processing_settings& processing) {
  Configuration options{{"bootstrap.servers", config.kafka.brokers},
                        {"auto.offset.reset", config.consumerConfig.offset_reset},
                        {"group.id", config.consumerConfig.group_id},
                        {"enable.auto.commit", "false"},
                        {"enable.auto.offset.store", "false"},
                        {"partition.assignment.strategy", "cooperative-sticky"},
                        {"statistics.interval.ms", "1000"},
                        // This client (2.0) stops fetching a partition whose prefetch queue
                        // reaches queued.min.messages or queued.max.messages.kbytes, and fetches
                        // it again only a second later, however soon the queue drains. With the
                        // client's 100,000 messages the collector drains a full queue in a
                        // fraction of that second and then waits, idle, for the rest: a
                        // backlog was read at a third of the collector's speed. A million
                        // messages leaves the byte bound (64 MB by default, about a second of
                        // input at full speed) as the one that applies.
                        {"queued.min.messages", "1000000"},
                        // A static member: a collector restarted after a crash takes its
                        // predecessor's place, and its partitions, at once, instead of waiting
                        // for the group to drop the dead member at its session timeout.
                        {"group.instance.id", identity_on_this_host(config.consumerConfig.group_id)}};
  if (processing.guarantee == delivery_guarantee::exactly_once) options.emplace_back("isolation.level", "read_committed");
  append(options, config.consumerConfig.options);
  return options;
}

Configuration producer_configuration(const params::collector& config, const processing_settings& processing) {
  Configuration options{{"bootstrap.servers", config.kafka.brokers},
                        {"compression.codec", "lz4"},
                        {"message.max.bytes", default_result_size_limit}};
  if (processing.guarantee == delivery_guarantee::exactly_once) {
    options.emplace_back("transactional.id", processing.transactional_id);
    // A predecessor that died with a transaction open holds back what
    // read_committed readers see until its transaction times out, unless a
    // collector with the same id starts first and aborts it.
    options.emplace_back("transaction.timeout.ms", "10000");
  }
  append(options, config.producerConfig.options);
  return options;
}

std::string client_setting(const Configuration& options, const std::string& name) {
  for (auto option = options.rbegin(); option != options.rend(); ++option)
    if (option->first == name) return option->second;
  const ConfPtr defaults(RdKafka::Conf::create(RdKafka::Conf::CONF_GLOBAL));
  std::string value;
  if (defaults->get(name, value) != RdKafka::Conf::CONF_OK) return {};
  return value;
}

void check_client_options(const params::collector& config, const std::string& path) {
  check_section(config.consumerConfig.options, "consumerConfig", path);
  check_section(config.producerConfig.options, "producerConfig", path);
}

}  // namespace virelle
