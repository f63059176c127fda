// One input message turned into the event the processors take.
#pragma once

#include <string>

#include "input/event_decoder.hpp"
#include "input/skip_reporter.hpp"
#include "kafka/kafka_client.hpp"
#include "tweetCascade.hpp"

namespace virelle {

// Decodes `message` (event_decoder.hpp) into `event` and `cascade_id`,
// reusing their storage. A message that cannot be decoded is reported to
// `skips`, and the outcome says why.
decode_outcome decode_input(const RdKafka::Message& message, Tweet& event, std::string& cascade_id, skip_reporter& skips);

}  // namespace virelle
