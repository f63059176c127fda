// What the input topic must hold after a replay, however the brokers failed meanwhile: every tweet
// of the data set once, in the order its worker sent it.
#pragma once

#include <string>
#include <vector>

#include "tests/pipeline/pipeline_fixture.hpp"
#include "tests/support/topic_io.hpp"

namespace virelle::cluster_test {

// Empty when `input` (read in partition and offset order) holds each cascade of `data` exactly
// once, its tweets in the data set's order; when every worker's events stand on partition
// worker modulo `partitions` with their times never going back (a worker sends in time order, so a
// retry that reordered or repeated a batch shows here); otherwise the first problems found, one a line.
std::string delivery_problems(const pipeline_test::DataSet& data,
                              const std::vector<test_support::ConsumedMessage>& input, int partitions);

}  // namespace virelle::cluster_test
