// The Kafka client's own log lines: written in the client's form, with what they quote escaped,
// also by the clients that have no event handler of ours.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kafka/client_log_lines.hpp"
#include "kafka/kafka_client.hpp"
#include "text/terminal_text.hpp"

namespace virelle {
namespace {

TEST(ClientLogLines, TheClientsFormWithWhatItQuotesEscaped) {
  const std::string line = client_log_line(4, "FAC\x9b", "c\x1b[2J#producer-1", "topic \"t\x1b]0;PWNED\x07\": gone\n");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(%4\|\d+\.\d{3}\|FAC\\x9b\|c\\x1b\[2J#producer-1\| )"
                                                R"(topic "t\\x1b\]0;PWNED\\x07": gone\\n)" "\n")))
      << line;
}

// Standard error (the descriptor) sent to a file while it lives.
class StandardErrorCapture {
 public:
  StandardErrorCapture() : file(std::tmpfile()), saved(::dup(STDERR_FILENO)) {
    if (!file || saved < 0 || ::dup2(::fileno(file.get()), STDERR_FILENO) < 0) throw std::runtime_error("capture");
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
  ~StandardErrorCapture() { restore(); }

  // What was written, once standard error is back.
  std::string text() {
    restore();
    std::string written;
    std::rewind(file.get());
    for (int c; (c = std::fgetc(file.get())) != EOF;) written += static_cast<char>(c);
    return written;
  }

 private:
  void restore() {
    if (saved < 0) return;
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    saved = -1;
  }

  struct closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, closer> file;
  int saved;
};

// A producer of the collector without an event handler: its client.id is in every log line, and
// its configuration's debug lines quote it again.
TEST(ClientLogLines, AClientWithoutAnEventHandlerWritesItsLinesEscaped) {
  StandardErrorCapture capture;
  {
    const ConfPtr conf =
        make_conf({{"bootstrap.servers", "127.0.0.1:1"}, {"client.id", "c\x1b]0;PWNED\x07"}, {"debug", "conf"}});
    std::string error;
    const ProducerPtr producer(RdKafka::Producer::create(conf.get(), error));
    ASSERT_TRUE(producer) << error;
  }
  const std::string text = capture.text();
  EXPECT_NE(text.find("|c\\x1b]0;PWNED\\x07#producer-"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << terminal_text(text);
}

// Its errors, which such a client logs with its own name in front, come out as the concise line
// naming the broker; "all brokers are down" is left out.
TEST(ClientLogLines, AClientWithoutAnEventHandlerReportsItsErrorsAsConciseLines) {
  StandardErrorCapture capture;
  {
    const ConfPtr conf = make_conf({{"bootstrap.servers", "127.0.0.1:1"}, {"reconnect.backoff.ms", "100"}});
    std::string error;
    const ProducerPtr producer(RdKafka::Producer::create(conf.get(), error));
    ASSERT_TRUE(producer) << error;
    for (int i = 0; i < 20; ++i) producer->poll(100);  // a refused connection is reported at once
  }
  const std::string text = capture.text();
  EXPECT_NE(text.find("collector: Kafka broker 127.0.0.1:1: Connect to ipv4#127.0.0.1:1 failed: Connection refused"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("#producer-"), std::string::npos) << text;
  EXPECT_EQ(text.find("brokers are down"), std::string::npos) << text;
}

}  // namespace
}  // namespace virelle
