// One input message turned into the event the processors take.
#pragma once

#include <string>

#include "kafka/kafka_client.hpp"
#include "input/skip_reporter.hpp"
#include "tweetCascade.hpp"

namespace virelle {

// Decodes `message` (event_decoder.hpp) into `event` and `cascade_id`,
// reusing their storage. A message that cannot be decoded is reported to
// `skips` and false returned.
bool decode_input(const RdKafka::Message& message, Tweet& event, std::string& cascade_id, skip_reporter& skips);

}  // namespace virelle
