// A Kafka cluster of a test's own (scripts/kafka cluster, on free ports), whose nodes the test can
// kill and start again.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace virelle::test_support {

class KafkaCluster {
 public:
  // Why this machine cannot hold a cluster of `nodes` nodes now (Java missing, too little free
  // memory), or nothing when it can.
  static std::optional<std::string> unavailable_reason(int nodes = 3);

  // Picks 2 x `nodes` consecutive free ports on 127.0.0.1; `state_dir` holds the nodes' folders.
  // Nothing is started yet.
  KafkaCluster(std::string state_dir, int nodes = 3);
  KafkaCluster(const KafkaCluster&) = delete;
  KafkaCluster& operator=(const KafkaCluster&) = delete;
  // Stops every node; never throws.
  ~KafkaCluster();

  // Starts every node on fresh storage and waits until the cluster is complete. Throws
  // std::runtime_error with the script's output when it fails.
  void start();
  void stop();

  // SIGKILLs node `node` (1..nodes), as a crash would end it.
  void kill(int node);
  // Starts the killed node `node` again on its storage and waits until it answers.
  void restart(int node);

  // What `scripts/kafka cluster status` prints (standard output) and its exit status: 0 when
  // every node runs, 3 otherwise.
  std::pair<int, std::string> status();

  // "127.0.0.1:<port>,..." for every node; known before start().
  const std::string& bootstrap() const noexcept { return bootstrap_; }
  int nodes() const noexcept { return nodes_; }

 private:
  // Runs scripts/kafka cluster with `arguments` on this cluster's ports and folder; throws unless
  // it ends with one of `accepted` statuses.
  std::pair<int, std::string> run(const std::vector<std::string>& arguments, const std::vector<int>& accepted = {0});

  std::string state_dir_;
  int nodes_;
  int base_port_;
  std::string bootstrap_;
  bool started_ = false;
};

}  // namespace virelle::test_support
