// The [processing], [consumerConfig] and [producerConfig] settings: what they give, and the
// errors that name the file, the section and the key.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/client_options.hpp"
#include "collectorParams.hpp"
#include "config/output_format.hpp"
#include "config/processing_settings.hpp"
#include "config/report_settings.hpp"
#include "temp_file.hpp"

namespace virelle {
namespace {

using testing::TempFile;

// The settings each test here starts from, to which it appends its own sections. The group id g
// matters beyond being required, because default names are derived from it. The text ends inside
// [consumerConfig] with a newline, so whatever is appended must open a section of its own, even if
// it names that same section again.
const std::string required =
    "[kafka]\nbrokers=b:1\n[topic]\nin=i\nout_series=s\nout_properties=p\n[times]\nterminated=5\n"
    "[cascade]\nmin_cascade_size=1\n[consumerConfig]\ngroup_id=g\n";

// Looks an option up in the list built for the client, where one name may stand several times. The
// loop runs to the end instead of stopping at the first match, and an absent option gives
// "(unset)", which a test can tell from an option set to an empty value.
std::string value_of(const Configuration& options, const std::string& name) {
  std::string found = "(unset)";
  for (const auto& [key, value] : options)
    if (key == name) found = value;  // the last one counts, as in the client
  return found;
}

TEST(ProcessingSettings, DefaultsAndEveryKey) {
  const TempFile defaults(required);
  const params::collector plain(defaults.path());
  const processing_settings d = resolve_processing(plain, defaults.path());
  EXPECT_EQ(d.guarantee, delivery_guarantee::at_least_once);
  EXPECT_EQ(d.commit_interval.count(), 100);
  // Derived from the consumer group: group_id=g gives "g-state". The transactional id starts from
  // the group in the same way, but only its "g-" prefix is checked, as the rest is not fixed by
  // the settings.
  EXPECT_EQ(d.state_topic, "g-state");
  EXPECT_TRUE(d.transactional_id.starts_with("g-")) << d.transactional_id;
  EXPECT_EQ(d.close_timeout.count(), 10000);
  EXPECT_EQ(d.state_replication_factor, -1);

  const TempFile set(required +
                     "[processing]\nguarantee=exactly_once\ncommit_interval_ms=250\nstate_topic=st\n"
                     "transactional_id=tx\nclose_timeout_ms=3000\nstate_replication_factor=3\n");
  const processing_settings s = resolve_processing(params::collector(set.path()), set.path());
  EXPECT_EQ(s.guarantee, delivery_guarantee::exactly_once);
  EXPECT_EQ(s.commit_interval.count(), 250);
  EXPECT_EQ(s.state_topic, "st");
  EXPECT_EQ(s.transactional_id, "tx");
  EXPECT_EQ(s.close_timeout.count(), 3000);
  EXPECT_EQ(s.state_replication_factor, 3);
}

TEST(ProcessingSettings, WrongKeysAndValuesAreRefusedNamingThem) {
  const struct {
    std::string lines, message;
  } cases[] = {
      {"gaurantee=exactly_once", "unknown key \"gaurantee\" in section [processing] (did you mean \"guarantee\"?)"},
      {"flavour=mild", "unknown key \"flavour\" in section [processing]."},
      {"guarantee=exactly-once", "[processing] guarantee=exactly-once: expected at_least_once or exactly_once."},
      {"commit_interval_ms=0", "[processing] commit_interval_ms=0: expected a whole number from 1 to 3600000."},
      {"commit_interval_ms=100ms", "commit_interval_ms=100ms: expected a whole number"},
      {"close_timeout_ms=-5", "close_timeout_ms=-5: expected a whole number"},
      {"state_replication_factor=0", "state_replication_factor=0: expected -1 (the broker's default) or at least 1."},
      // The file's text reaches the terminal escaped: no command of it is run there.
      {"guarantee=once\x1b]0;PWNED\x07\x1b[2J",
       "[processing] guarantee=once\\x1b]0;PWNED\\x07\\x1b[2J: expected at_least_once or exactly_once."},
      {"flav\xc2\x9bour\x9b=mild", "unknown key \"flav\\u009bour\\x9b\" in section [processing]."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const TempFile file(required + "[processing]\n" + c.lines + "\n");
    const params::collector config(file.path());
    try {
      resolve_processing(config, file.path());
      // Reached only if nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("Configuration file \"" + file.path() + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

// flush_each_result: true or false, false when absent; true is refused with exactly_once, wherever
// the guarantee stands in the section.
TEST(ProcessingSettings, FlushEachResultIsTrueOrFalseAndOnlyForAtLeastOnce) {
  // Two cases share this text, one for each order of the two keys. The check therefore has to wait
  // until the whole section is read: testing the guarantee at the moment flush_each_result is met
  // would miss the case where the guarantee comes second.
  const std::string exactly_once_refusal =
      "[processing] flush_each_result=true: expected false with guarantee=exactly_once, whose results leave in "
      "transactions.";
  // The expected flag counts only where refusal is empty. In the refused cases it is a filler that
  // nothing reads.
  const struct {
    std::string lines;
    bool flush_each_result;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"", false, ""},
      {"flush_each_result=true", true, ""},
      {"flush_each_result=false", false, ""},
      {"guarantee=at_least_once\nflush_each_result=true", true, ""},
      {"flush_each_result=false\nguarantee=exactly_once", false, ""},
      {"flush_each_result=yes", false, "[processing] flush_each_result=yes: expected true or false."},
      {"flush_each_result=TRUE", false, "[processing] flush_each_result=TRUE: expected true or false."},
      {"flush_each_result=true\nguarantee=exactly_once", false, exactly_once_refusal},
      {"guarantee=exactly_once\nflush_each_result=true", false, exactly_once_refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const TempFile file(required + "[processing]\n" + c.lines + "\n");
    const params::collector config(file.path());
    // An accepted case has no try around it: an exception thrown here fails the test by itself.
    // The continue keeps such a case away from the block below, which expects a refusal.
    if (c.refusal.empty()) {
      EXPECT_EQ(resolve_processing(config, file.path()).flush_each_result, c.flush_each_result);
      continue;
    }
    try {
      resolve_processing(config, file.path());
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      // Compared as a whole, not searched for a fragment, so the prefix with the file's path and
      // the final full stop are part of what is pinned down.
      EXPECT_EQ(std::string(error.what()), "Configuration file \"" + file.path() + "\": " + c.refusal);
    }
  }
}

TEST(ReportAndOutputSettings, DefaultsAndValues) {
  const TempFile defaults(required);
  const params::collector plain(defaults.path());
  EXPECT_EQ(resolve_report(plain, defaults.path()).interval.count(), 10);
  EXPECT_EQ(resolve_output_format(plain, defaults.path()), result_format::text);

  const TempFile set(required + "[report]\ninterval=0\n[output]\nformat=json\n");
  const params::collector config(set.path());
  // Zero is the lowest interval accepted, not an error, and must come back as 0 rather than be
  // replaced by the default of 10.
  EXPECT_EQ(resolve_report(config, set.path()).interval.count(), 0);
  EXPECT_EQ(resolve_output_format(config, set.path()), result_format::json);
}

// Like those of [processing], the keys and values of [report] and [output] are checked before the
// collector starts.
TEST(ReportAndOutputSettings, WrongKeysAndValuesAreRefusedNamingThem) {
  const struct {
    std::string lines, message;
  } cases[] = {
      {"[report]\nintervall=5", "unknown key \"intervall\" in section [report] (did you mean \"interval\"?)."},
      {"[report]\nevery=5", "unknown key \"every\" in section [report]."},
      {"[report]\ninterval=10s", "[report] interval=10s: expected a whole number from 0 to 86400."},
      {"[report]\ninterval=-1", "[report] interval=-1: expected a whole number from 0 to 86400."},
      {"[report]\ninterval=86401", "[report] interval=86401: expected a whole number from 0 to 86400."},
      {"[output]\nfromat=json", "unknown key \"fromat\" in section [output] (did you mean \"format\"?)."},
      {"[output]\nformat=JSON", "[output] format=JSON: expected text or json."},
      {"[report]\ninterval=5\x1b[1A", "[report] interval=5\\x1b[1A: expected a whole number from 0 to 86400."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const TempFile file(required + c.lines + "\n");
    const params::collector config(file.path());
    try {
      // Both resolvers run for each case, in this order. A [report] case throws in the first call.
      // An [output] case has no [report] section, so the first call must succeed on defaults
      // before the second one throws; a first call that refused an absent section would show up as
      // a wrong message.
      resolve_report(config, file.path());
      resolve_output_format(config, file.path());
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "Configuration file \"" + file.path() + "\": " + c.message);
    }
  }
}

TEST(ClientOptions, FileOptionsComeAfterOursAndTheSecretsStayHidden) {
  const TempFile file(required +
                      "[consumerConfig]\nsession.timeout.ms=6000\nenable.auto.commit=true\nnodot=1\n"
                      "[producerConfig]\nlinger.ms=20\nacks=all\n[processing]\nguarantee=exactly_once\n"
                      "transactional_id=tx\n");
  const params::collector config(file.path());
  // The guarantee and the transactional id reach the client options through this value:
  // exactly_once brings isolation.level=read_committed to the consumer, and tx becomes the
  // producer's transactional.id.
  const processing_settings processing = resolve_processing(config, file.path());
  const Configuration consumer = consumer_configuration(config, processing);
  // The file writes group_id, without a dot, and the client receives it as group.id. Such keys are
  // the collector's own settings, and only keys with a dot are passed on under the name they have
  // in the file.
  EXPECT_EQ(value_of(consumer, "group.id"), "g");
  EXPECT_EQ(value_of(consumer, "session.timeout.ms"), "6000");
  EXPECT_EQ(value_of(consumer, "enable.auto.commit"), "true") << "the file's value overrides ours";
  EXPECT_EQ(value_of(consumer, "partition.assignment.strategy"), "cooperative-sticky");
  EXPECT_EQ(value_of(consumer, "isolation.level"), "read_committed");
  EXPECT_EQ(value_of(consumer, "nodot"), "(unset)") << "keys without a dot are not client options";
  const Configuration producer = producer_configuration(config, processing);
  // Neither this option nor message.max.bytes is in the file, so these are the values the
  // collector sets itself. The size is 16 * 1024 * 1024 bytes.
  EXPECT_EQ(value_of(producer, "compression.codec"), "lz4");
  EXPECT_EQ(value_of(producer, "message.max.bytes"), "16777216");
  EXPECT_EQ(value_of(producer, "transactional.id"), "tx");
  EXPECT_EQ(value_of(producer, "linger.ms"), "20");
  EXPECT_EQ(value_of(producer, "acks"), "all");
  // The file also holds nodot and group_id, which the client does not know. The check has to leave
  // out keys without a dot, just as the configurations do, or this valid file would be refused.
  EXPECT_NO_THROW(check_client_options(config, file.path()));
  // The at-least-once mode reads what is not committed too, and has no transactions.
  const Configuration plain = producer_configuration(config, processing_settings{});
  // The file still says exactly_once, but the settings passed in are default ones. The result
  // shows that the mode is taken from that argument and not read again from the file.
  EXPECT_EQ(value_of(plain, "transactional.id"), "(unset)");
  EXPECT_EQ(value_of(consumer_configuration(config, processing_settings{}), "isolation.level"), "(unset)");
}

// The file, the section, the key and the client's reason; never the value, which the client's
// reason may quote (a misspelt secret option is refused like any unknown one).
TEST(ClientOptions, AnOptionTheClientRefusesIsNamedWithFileSectionAndKey) {
  // The value hunter2 is a marker that must not turn up in any message, whatever the client
  // quotes. Some options are unknown and others are known but given a bad value, since the client
  // words the two refusals differently and only some of its texts repeat the value.
  const struct {
    std::string section, line, expected;
  } cases[] = {
      {"consumerConfig", "session.timeout.ms=soon",
       "section [consumerConfig], key \"session.timeout.ms\": the Kafka client refuses it: Invalid value for "
       "configuration property \"session.timeout.ms\""},
      {"producerConfig", "no.such.option=1",
       "section [producerConfig], key \"no.such.option\": the Kafka client refuses it: No such configuration "
       "property: \"no.such.option\""},
      {"consumerConfig", "sasl.pasword=hunter2", "key \"sasl.pasword\": the Kafka client refuses it: No such"},
      {"consumerConfig", "SASL.PASSWORD=hunter2", "key \"SASL.PASSWORD\": the Kafka client refuses it: No such"},
      {"producerConfig", "ssl.key.passwd=hunter2", "key \"ssl.key.passwd\": the Kafka client refuses it: No such"},
      {"consumerConfig", "security.protocol=hunter2",
       "the Kafka client refuses it: Invalid value \"***\" for configuration property \"security.protocol\""},
      {"producerConfig", "partitioner=hunter2",
       "the Kafka client refuses it: Invalid value for configuration property \"partitioner\": ***"},
      // A value that is also a word of the key's name leaves the name whole.
      {"producerConfig", "ssl.key.passwd=key", "No such configuration property: \"ssl.key.passwd\""},
      {"consumerConfig", "session.timeout.ms=hunter2\x1b[2J", "key \"session.timeout.ms\": the Kafka client refuses"},
      {"producerConfig", "no.such\x1b[2J.option=1",
       "key \"no.such\\x1b[2J.option\": the Kafka client refuses it: No such configuration property: "
       "\"no.such\\x1b[2J.option\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const TempFile file(required + "[" + c.section + "]\n" + c.line + "\n");
    const params::collector config(file.path());
    try {
      check_client_options(config, file.path());
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("Configuration file \"" + file.path() + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
      // Holds for each case, also where the expected fragment ends before the point at which the
      // client would quote the value. The next check does the same for the raw escape byte, which
      // may appear only in its written form \x1b.
      EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
      EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
    }
  }
  // Whether a value is hidden depends on the option's name alone: even the single letter x becomes
  // ***. The mask has a fixed length, so it does not tell how long the value was.
  EXPECT_EQ(shown_value("sasl.password", "hunter2"), "***");
  EXPECT_EQ(shown_value("ssl.key.password", "x"), "***");
  EXPECT_EQ(shown_value("sasl.jaas.config", "x"), "***");
  EXPECT_EQ(shown_value("session.timeout.ms", "6000"), "6000");
}

// The options the Kafka client keeps out of its own logs, in any letter case, and any option whose
// name looks like a secret.
TEST(ClientOptions, SecretOptionsAreTheClientsSensitiveOnesAndLookAlikes) {
  for (const char* secret :
       {"sasl.username", "sasl.password", "sasl.oauthbearer.config", "sasl.oauthbearer.client.secret", "ssl.ca.pem",
        "ssl.key.location", "ssl.key.password", "ssl.key.pem", "ssl.keystore.password", "SASL.USERNAME",
        "Sasl.OAuthBearer.Config", "SSL.CA.PEM", "ssl.key.passwd", "my.api.token", "Client.Secret",
        "ssl.keystore.location", "sasl.jaas.config", "ACCESS.KEY"}) {
    // Both functions are checked for each name because they must agree: a name that counts as
    // secret has its value masked, and in the loop below a name that does not has its value shown
    // unchanged.
    EXPECT_TRUE(is_secret_option(secret)) << secret;
    EXPECT_EQ(shown_value(secret, "hunter2"), "***") << secret;
  }
  // These names sit close to secret ones, so a rule on the prefix would hide too much. For
  // example, ssl.key.location is secret while ssl.certificate.location is not, and ssl.ca.pem is
  // secret while ssl.ca.location is not.
  for (const char* plain : {"bootstrap.servers", "session.timeout.ms", "client.id", "security.protocol",
                            "sasl.mechanisms", "ssl.certificate.location", "ssl.ca.location", "group.id"}) {
    EXPECT_FALSE(is_secret_option(plain)) << plain;
    EXPECT_EQ(shown_value(plain, "v"), "v") << plain;
  }
}

TEST(ClientOptions, TheRefusalOfTheClientLosesTheValue) {
  // The value is replaced only where it stands as a word of its own. A dot ends a word, so
  // hunter2.so becomes ***.so, but the s in "such" is left alone. Word limits are not enough for
  // the value key, which stands between dots in ssl.key.passwd, so the option's name has to be
  // spared as well. An empty value replaces nothing. The message.max.bytes case also loses the
  // newline at its end.
  const struct {
    std::string client_text, name, value, expected;
  } cases[] = {
      {"Invalid value \"hunter2\" for configuration property \"security.protocol\"", "security.protocol", "hunter2",
       "Invalid value \"***\" for configuration property \"security.protocol\""},
      {"Invalid value for configuration property \"partitioner\": hunter2", "partitioner", "hunter2",
       "Invalid value for configuration property \"partitioner\": ***"},
      {"dlopen() failed: hunter2.so: cannot open shared object file", "plugin.library.paths", "hunter2",
       "dlopen() failed: ***.so: cannot open shared object file"},
      {"Configuration property \"message.max.bytes\" value 12 is outside allowed range 1000..1000000000\n",
       "message.max.bytes", "12",
       "Configuration property \"message.max.bytes\" value *** is outside allowed range 1000..1000000000"},
      // Inside a word, or inside the option's name, it is not the value.
      {"No such configuration property: \"sasl.pasword\"", "sasl.pasword", "s",
       "No such configuration property: \"sasl.pasword\""},
      {"No such configuration property: \"ssl.key.passwd\"", "ssl.key.passwd", "key",
       "No such configuration property: \"ssl.key.passwd\""},
      {"Expected bool value for \"enable.auto.commit\": true or false", "enable.auto.commit", "",
       "Expected bool value for \"enable.auto.commit\": true or false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal_without_value(c.client_text, c.name, c.value), c.expected) << c.client_text;
}

}  // namespace
}  // namespace virelle
