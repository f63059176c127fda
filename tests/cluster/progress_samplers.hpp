// Counts that grow while the pipeline works, for ProgressWatch.
#pragma once

#include <string>

#include "tests/cluster/progress_watch.hpp"

namespace virelle::cluster_test {

// The messages stored in `topic`, as a consumer reading it from the beginning sees them: a write
// is readable once it is on every in-sync replica.
ProgressWatch::Sampler stored_messages(const std::string& bootstrap, const std::string& topic);

// The messages of `topic` that consumer group `group` has committed: the sum of its committed
// offsets. Nothing while the group's coordinator does not answer.
ProgressWatch::Sampler committed_messages(const std::string& bootstrap, const std::string& group,
                                          const std::string& topic);

}  // namespace virelle::cluster_test
