#include "tests/support/kafka_cluster.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "tests/support/command.hpp"

namespace virelle::test_support {

namespace {

const std::string kafka_script = std::string(VIRELLE_SOURCE_DIR) + "/scripts/kafka";

// Each node's JVM (heap up to 384 MiB) takes some 600 MiB; the programs under test and the
// client tools need room beside them.
constexpr long memory_per_node_kib = 700L * 1024;
constexpr long memory_beside_kib = 1024L * 1024;

// The kernel's estimate of the memory available without swapping, in KiB; -1 when unknown.
long available_memory_kib() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  long value = 0;
  std::string unit;
  while (meminfo >> name >> value >> unit)
    if (name == "MemAvailable:") return value;
  return -1;
}

bool port_is_free(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// The first port of `count` consecutive free ports, searched from a start that depends on the
// process, below the kernel's range of ephemeral ports (32768 and up) so that no client connection
// takes one of them between the search and the start.
int free_port_range(int count) {
  const int first = 20000 + static_cast<int>(::getpid() % 500) * 20;
  for (int base = first; base + count < 32768; base += count) {
    bool all_free = true;
    for (int port = base; port < base + count && all_free; ++port) all_free = port_is_free(port);
    if (all_free) return base;
  }
  throw std::runtime_error("no " + std::to_string(count) + " consecutive free ports on 127.0.0.1");
}

}  // namespace

std::optional<std::string> KafkaCluster::unavailable_reason(int nodes) {
  if (run_command({"sh", "-c", "command -v java"}).status != 0)
    return std::string("Java is missing (./run test installs it)");
  const long available = available_memory_kib();
  const long needed = nodes * memory_per_node_kib + memory_beside_kib;
  if (available >= 0 && available < needed)
    return "only " + std::to_string(available / 1024) + " MiB of memory are available; a cluster of " +
           std::to_string(nodes) + " nodes and the programs need " + std::to_string(needed / 1024) + " MiB";
  return std::nullopt;
}

KafkaCluster::KafkaCluster(std::string state_dir, int nodes)
    : state_dir_(std::move(state_dir)), nodes_(nodes), base_port_(free_port_range(2 * nodes)) {
  for (int node = 1; node <= nodes_; ++node)
    bootstrap_ += (node > 1 ? "," : "") + std::string("127.0.0.1:") + std::to_string(base_port_ + 2 * (node - 1));
}

KafkaCluster::~KafkaCluster() {
  try {
    stop();
  } catch (...) {
    // Nothing more to do here; the nodes' pid files name what is left.
  }
}

std::pair<int, std::string> KafkaCluster::run(const std::vector<std::string>& arguments,
                                             const std::vector<int>& accepted) {
  std::vector<std::string> command{kafka_script, "cluster"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const std::map<std::string, std::string> environment{{"VIRELLE_KAFKA_CLUSTER_PORT", std::to_string(base_port_)},
                                                       {"VIRELLE_KAFKA_CLUSTER_DIR", state_dir_}};
  const auto result = run_command(command, "", environment);
  if (std::find(accepted.begin(), accepted.end(), result.status) == accepted.end())
    throw std::runtime_error("scripts/kafka cluster " + arguments.front() + " failed (status " +
                             std::to_string(result.status) + "): " + result.errors);
  return {result.status, result.output};
}

void KafkaCluster::start() {
  started_ = true;
  run({"start", std::to_string(nodes_)});
}

void KafkaCluster::stop() {
  if (!started_) return;
  run({"stop"});
  started_ = false;
}

std::pair<int, std::string> KafkaCluster::status() { return run({"status"}, {0, 3}); }

void KafkaCluster::kill(int node) { run({"kill", std::to_string(node)}); }

void KafkaCluster::restart(int node) { run({"restart-node", std::to_string(node)}); }

}  // namespace virelle::test_support
