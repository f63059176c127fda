// Counts that grow while the pipeline works, for ProgressWatch: each keeps one client open, so
// that a sample is one request rather than a new connection to every broker.
#pragma once

#include <string>

#include "tests/cluster/progress_watch.hpp"

namespace virelle::cluster_test {

// The messages stored in `topic`: the sum of its partitions' end offsets (high watermarks), which
// move once a write is on every in-sync replica. Nothing while a partition has no leader.
ProgressWatch::Sampler stored_messages(const std::string& bootstrap, const std::string& topic);

// The messages of `topic` that consumer group `group` has committed: the sum of its committed
// offsets. Nothing while the group's coordinator does not answer.
ProgressWatch::Sampler committed_messages(const std::string& bootstrap, const std::string& group,
                                          const std::string& topic);

}  // namespace virelle::cluster_test
