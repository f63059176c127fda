// The Kafka client's log lines: its problems as concise lines naming the
// broker, its other lines as the client writes them on its own but with what
// they quote (topic names, client ids, what a broker said) passed through
// terminal_text.
#pragma once

#include <string>
#include <string_view>

#include <librdkafka/rdkafka.h>

#include "text/client_problem.hpp"

namespace virelle {

// The program's one writer of client problems, "collector: Kafka broker
// <host:port>: <what>" on standard error, each at most once per 10 s however
// many clients meet it.
kafka::ProblemLines& client_problem_lines();

// "%<level>|<seconds>.<milliseconds>|<facility>|<client name>| <text>\n" at
// the current time, every part but the level and the time through
// terminal_text.
std::string client_log_line(int level, std::string_view facility, std::string_view client_name,
                            std::string_view text);

// A log callback for rd_kafka_conf_set_log_cb(): a line of severity warning
// or worse goes to client_problem_lines(), naming the client's configured
// brokers when it names no broker; any other (a notice, the debug lines that
// the debug option asks for) is written as client_log_line() to standard
// error in one write, so that lines of several threads never mix. Called on
// the client's own threads; never throws (a line that cannot be made is
// lost).
void write_client_log_line(const rd_kafka_t* client, int level, const char* facility, const char* text) noexcept;

}  // namespace virelle
