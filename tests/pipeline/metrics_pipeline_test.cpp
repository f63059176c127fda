// The metrics endpoint during whole pipeline runs on the real broker: hostile clients that cannot
// change what the collector publishes, and a real Prometheus server (Debian's package) scraping it.
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/metrics/exposition_check.hpp"
#include "tests/pipeline/pipeline_fixture.hpp"
#include "tests/pipeline/reference_collector.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/http_probe.hpp"
#include "tests/support/kafka_admin.hpp"
#include "tests/support/kafka_env.hpp"

namespace virelle::pipeline_test {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::http_get;
using test_support::http_raw;
using test_support::unique_topic_name;

using PipelineMetrics = PipelineRun;
const CollectorSettings& settings = pipeline_settings;

// What the collector says of itself at exit: events read and the lag of partition 0.
struct ExitLine {
  double events_read = -1;
  double lag = -1;
};

ExitLine exit_line(const std::string& standard_error) {
  std::smatch found;
  ExitLine line;
  if (std::regex_search(standard_error, found,
                        std::regex("collector: at exit, since this start: (\\d+) events read, .*lag: partition 0: (\\d+)"))) {
    line.events_read = std::stod(found[1]);
    line.lag = std::stod(found[2]);
  }
  return line;
}


// Garbage, half-sent heads held open, requests reset before their answer is read, and plain
// scrapes as fast as they come: on 127.0.0.1, for as long as `running` holds and at most `limit`
// requests. Returns how many requests were made.
int hostile_clients(std::uint16_t port, const std::atomic<bool>& running, int limit) {
  const std::vector<std::string> garbage = {
      std::string("\x00\xff\x13\x37\r\n\r\n", 8), "GET\r\n\r\n", "BREW /metrics HTTP/1.1\r\n\r\n",
      "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
      "POST /metrics HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x'),
      "GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"};
  int made = 0;
  std::vector<std::thread> slow;
  for (int i = 0; made < limit && running.load(); ++i, ++made) {
    switch (i % 4) {
      case 0:
        http_raw(port, garbage[(i / 4) % garbage.size()], true, 100ms);
        break;
      case 1:
        http_raw(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", false);  // closed before the answer
        break;
      case 2:
        if (slow.size() < 3) slow.emplace_back([port] { http_raw(port, "GET /metr", true, 3s); });
        break;
      default:
        http_get(port, i % 8 == 3 ? "/metrics" : "/healthz", 2s);
    }
  }
  for (auto& thread : slow) thread.join();
  return made;
}

// A collector scraped by hostile clients all through a replay publishes what its rules give, no
// more, no less, and what a scrape shows at the end agrees with its exit line.
TEST_F(PipelineMetrics, HostileClientsLeaveTheOutputsEqualToTheReference) {
  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(21, 300));
  const Topics topics = fresh_topics("hostile", 1);
  const std::string group = unique_topic_name("hostile-collector");
  const std::uint16_t port = test_support::free_local_port();
  ChildProcess collector(collector_program,
                         {write_config("collector.ini", topics, group, "[report]\nmetrics_address=" + std::to_string(port) + "\n")});
  ASSERT_TRUE(test_support::http_wait_for_status(port, "/healthz", 200)) << collector.standardError();

  std::atomic<bool> running{true};
  int made = 0;
  std::thread hostile([&] { made = hostile_clients(port, running, 20000); });
  // Slower than the other runs, so that the clients have a while to try.
  run_generator(write_params(data, topics.input, {.workers = 3, .cascades_in_flight = 8, .acceleration = 4000}), 21);
  test_support::wait_until_group_caught_up(bootstrap, group, topics.input);
  running = false;
  hostile.join();
  std::cout << "hostile requests during the replay: " << made << "\n";

  // The last scrape, once everything is read, against the exit line.
  nlohmann::json families;
  const auto input = kcat_read(bootstrap, topics.input);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const auto answer = http_get(port, "/metrics");
    ASSERT_TRUE(answer && answer->status == 200) << collector.standardError();
    VIRELLE_CHECK_EXPOSITION(answer->body, families);
    if (test_support::sample_value(families, "virelle_collector_events_read_total") == static_cast<double>(input.size()))
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << answer->body;
    std::this_thread::sleep_for(200ms);
  }
  stop_collector(collector, "collector");
  const ExitLine exit = exit_line(collector.standardError());
  EXPECT_EQ(exit.events_read, test_support::sample_value(families, "virelle_collector_events_read_total"));

  const ReferenceOutput expected = reference_collector(input, settings);
  EXPECT_EQ(compare_published(expected.series, kcat_read(bootstrap, topics.series), "series"), "");
  EXPECT_EQ(compare_published(expected.sizes, kcat_read(bootstrap, topics.sizes), "size"), "");
}

// Prometheus' instant query `expression`: the value of its only sample, or nothing.
std::optional<double> prometheus_value(std::uint16_t port, const std::string& expression) {
  std::string encoded;
  for (const char c : expression) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') encoded += c;
    else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      encoded += hex;
    }
  }
  const auto answer = http_get(port, "/api/v1/query?query=" + encoded, 5s);
  if (!answer || answer->status != 200) return std::nullopt;
  // The body may come chunked: the JSON is between the first '{' and the last '}'.
  const auto begin = answer->body.find('{');
  const auto end = answer->body.rfind('}');
  if (begin == std::string::npos || end == std::string::npos) return std::nullopt;
  const auto document = nlohmann::json::parse(answer->body.substr(begin, end - begin + 1), nullptr, false);
  if (document.is_discarded() || document.value("status", "") != "success") return std::nullopt;
  const auto& result = document["data"]["result"];
  if (!result.is_array() || result.size() != 1) return std::nullopt;
  return std::stod(result[0]["value"][1].get<std::string>());
}

// A Prometheus server of the test's own, scraping `targets` every second.
class PrometheusServer {
 public:
  PrometheusServer(const std::string& binary, const std::string& folder, const std::vector<std::uint16_t>& targets)
      : port(test_support::free_local_port()) {
    std::string list;
    for (const auto target : targets) list += (list.empty() ? "'127.0.0.1:" : ", '127.0.0.1:") + std::to_string(target) + "'";
    const std::string config = folder + "/prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                             "scrape_configs:\n  - job_name: collector\n    static_configs:\n      - targets: [" +
                                 list + "]\n";
    process.emplace(binary, std::vector<std::string>{"--config.file=" + config, "--storage.tsdb.path=" + folder + "/data",
                                                     "--web.listen-address=127.0.0.1:" + std::to_string(port)});
  }
  ~PrometheusServer() {
    if (process) {
      process->signal(SIGTERM);
      process->waitFor(30s);
    }
  }

  // Waits until `expression` has a value that `accept` takes; the last value seen otherwise.
  std::optional<double> waitFor(const std::string& expression, const std::function<bool(double)>& accept,
                                std::chrono::seconds limit = 60s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<double> value;
    while (std::chrono::steady_clock::now() < deadline) {
      value = prometheus_value(port, expression);
      if (value && accept(*value)) return value;
      std::this_thread::sleep_for(500ms);
    }
    return value;
  }

  std::string log() const { return process ? process->standardError() : ""; }

  std::uint16_t port;
  std::optional<ChildProcess> process;
};

TEST_F(PipelineMetrics, PrometheusScrapesTheCollectorThroughAReplay) {
  const auto found = test_support::run_command({std::string(VIRELLE_SOURCE_DIR) + "/scripts/prometheus-binary"});
  if (found.status != 0)
    GTEST_SKIP() << "no Prometheus server from Debian's prometheus package: " << found.errors;
  const std::string prometheus = found.output.substr(0, found.output.find('\n'));

  const DataSet data = synthesize(dir.file("data"), pipeline_synth_args(22, 200));
  const Topics topics = fresh_topics("prometheus", 1);
  const std::string group = unique_topic_name("prometheus-collector");
  const std::string more = "session.timeout.ms=6000\n[processing]\nclose_timeout_ms=2000\n[report]\nmetrics_address=";
  const std::uint16_t first_port = test_support::free_local_port();
  const std::uint16_t second_port = test_support::free_local_port();
  const std::string folder = dir.file("prometheus");
  std::filesystem::create_directories(folder);
  const PrometheusServer server(prometheus, folder, {first_port, second_port});

  // The first collector takes the topic's one partition; the second, of the same group, has none.
  // Each its own group instance id, as collectors on machines of their own have by default.
  ChildProcess first(collector_program, {write_config("first.ini", topics, group,
                                                      "group.instance.id=" + group + "-first\n" + more +
                                                          std::to_string(first_port) + "\n")});
  ASSERT_TRUE(test_support::http_wait_for_status(first_port, "/readyz", 200)) << first.standardError();
  ChildProcess second(collector_program, {write_config("second.ini", topics, group,
                                                       "group.instance.id=" + group + "-second\n" + more +
                                                           std::to_string(second_port) + "\n")});
  const auto waiting = test_support::http_wait_for_status(second_port, "/readyz", 503);
  ASSERT_TRUE(waiting) << second.standardError();
  std::this_thread::sleep_for(5s);  // the group settles, the partition staying with the first
  const auto still_waiting = http_get(second_port, "/readyz");
  ASSERT_TRUE(still_waiting);
  EXPECT_EQ(still_waiting->status, 503);
  EXPECT_EQ(still_waiting->body, "no partition assigned\n");
  // The first one leaves: the second takes the partition and becomes ready.
  stop_collector(first, "first collector");
  const auto ready = test_support::http_wait_for_status(second_port, "/readyz", 200);
  ASSERT_TRUE(ready) << second.standardError();

  run_generator(write_params(data, topics.input, {.workers = 2, .cascades_in_flight = 8, .acceleration = 20000}), 22);
  test_support::wait_until_group_caught_up(bootstrap, group, topics.input);
  const double total = static_cast<double>(kcat_read(bootstrap, topics.input).size());
  const std::string target = "{instance=\"127.0.0.1:" + std::to_string(second_port) + "\"}";
  // Everything the second collector read, as Prometheus scraped it; with the first's share, the
  // whole input.
  const auto first_read = exit_line(first.standardError()).events_read;
  const auto events = server.waitFor("virelle_collector_events_read_total" + target,
                                     [&](double value) { return value + first_read == total; });
  const auto lag = server.waitFor("virelle_collector_consumer_lag_messages" + target,
                                  [](double value) { return value == 0; });
  const auto up = prometheus_value(server.port, "up" + target);
  std::cout << "Prometheus answered: events read " << (events ? std::to_string(*events) : "none") << ", lag "
            << (lag ? std::to_string(*lag) : "none") << ", up " << (up ? std::to_string(*up) : "none") << "\n";

  // Stopped, the collector answers nothing at all; once continued, 200 again.
  ASSERT_TRUE(second.stopAndWait(10s)) << "not stopped";
  const auto stopped = std::chrono::steady_clock::now();
  const auto frozen = http_get(second_port, "/healthz", 1s);
  EXPECT_TRUE(!frozen || frozen->status != 200) << "answered 200 while stopped";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s) << "not within the liveness bound of 2 s";
  second.signal(SIGCONT);
  EXPECT_TRUE(test_support::http_wait_for_status(second_port, "/healthz", 200, 30s));

  stop_collector(second, "second collector");
  const ExitLine exit = exit_line(second.standardError());
  ASSERT_TRUE(events) << server.log();
  ASSERT_TRUE(lag) << server.log();
  EXPECT_EQ(*events, exit.events_read) << "Prometheus and the exit line";
  EXPECT_EQ(*lag, exit.lag);
  EXPECT_EQ(up, 1.0);
}

}  // namespace
}  // namespace virelle::pipeline_test
