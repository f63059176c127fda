// Whether the input topic exists: both delivery modes refuse to start without
// it, rather than wait in a group that is never given a partition.
#pragma once

#include <chrono>
#include <string>

#include "kafka/kafka_client.hpp"

namespace virelle {

enum class topic_presence {
  exists,
  missing,  // the brokers do not know the topic
  unknown,  // no broker answered within the time given
};

// Asks the brokers about `topic` alone through `client`, within `timeout`. A
// client that may not create topics (a consumer: allow.auto.create.topics is
// false by default) only asks; a topic the brokers refuse to describe for
// another reason (authorisation, say) counts as existing, so that the
// client's own errors tell the rest.
topic_presence input_topic_presence(RdKafka::Handle& client, const std::string& topic,
                                    std::chrono::milliseconds timeout);

// "input topic "<topic>" does not exist on brokers <brokers>: create it
// before starting the collector, ..." naming two ways to create it.
std::string missing_input_topic(const std::string& topic, const std::string& brokers);

}  // namespace virelle
