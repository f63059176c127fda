/*
 * Hands an exposition text to an external checker, turns its exit status and JSON output into a
 * result, and looks samples up in the parsed families. Both lookups share one linear search by
 * name and exact label set; they differ only in whether a missing sample throws or gives false.
 */
#include "tests/metrics/exposition_check.hpp"

#include <stdexcept>
#include <string>

#include "tests/support/command.hpp"

namespace virelle::test_support {

namespace {

// With equal sizes, finding every wanted label proves the sets equal: {kind=a} does not match a
// sample with {kind=a, le=1}. contains() goes first because [] on a const object must not be given
// a missing key.
bool same_labels(const nlohmann::json& sample, const std::map<std::string, std::string>& labels) {
  if (sample["labels"].size() != labels.size()) return false;
  for (const auto& [name, value] : labels)
    if (!sample["labels"].contains(name) || sample["labels"][name] != value) return false;
  return true;
}

// The pointer leads into `families` and holds only while that object lives unchanged.
const nlohmann::json* find_sample(const nlohmann::json& families, const std::string& name,
                                  const std::map<std::string, std::string>& labels) {
  for (const auto& family : families)
    for (const auto& sample : family["samples"])
      if (sample["name"] == name && same_labels(sample, labels)) return &sample;
  return nullptr;
}

}  // namespace

ExpositionCheck check_exposition(const std::string& text) {
  // Debian's interpreter, where Debian's python3-prometheus-client installs (not one of PATH, which
  // may be another Python without it).
  const CommandResult run = run_command({VIRELLE_DEBIAN_PYTHON, VIRELLE_EXPOSITION_CHECK}, text);
  ExpositionCheck check;
  check.status = run.status;
  check.errors = run.errors;
  if (run.status == 0) check.families = nlohmann::json::parse(run.output);
  else if (run.status == 127) check.status = 3;  // no interpreter at all
  return check;
}

double sample_value(const nlohmann::json& families, const std::string& name,
                    const std::map<std::string, std::string>& labels) {
  const nlohmann::json* sample = find_sample(families, name, labels);
  if (sample == nullptr) throw std::runtime_error("no sample " + name + " with labels " + nlohmann::json(labels).dump());
  // The value travels as text since JSON numbers have no infinity or NaN, both of which stod
  // reads.
  return std::stod((*sample)["value"].get<std::string>());
}

bool has_sample(const nlohmann::json& families, const std::string& name,
                const std::map<std::string, std::string>& labels) {
  return find_sample(families, name, labels) != nullptr;
}

}  // namespace virelle::test_support
