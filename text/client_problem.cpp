#include "text/client_problem.hpp"

#include <ostream>
#include <utility>

#include "text/terminal_text.hpp"

namespace virelle::kafka {

ClientProblem client_problem(std::string_view text, std::string_view brokers) {
  // The log lines' thread tag: "[thrd:...]: ".
  if (text.starts_with("[thrd:")) {
    const auto end = text.find("]: ");
    if (end != std::string_view::npos) text.remove_prefix(end + 3);
  }
  // The timing remark that makes every repetition of a problem a different text.
  const auto remark = text.rfind(" (after ");
  if (remark != std::string_view::npos && text.ends_with(")")) text = text.substr(0, remark);

  ClientProblem problem{std::string(brokers), std::string(text), false};
  // "host:port/name: what", the broker's own prefix (name is "bootstrap" or the broker's id).
  const auto colon = text.find(": ");
  if (colon == std::string_view::npos) return problem;
  const std::string_view prefix = text.substr(0, colon);
  const auto slash = prefix.find('/');
  if (slash == std::string_view::npos || prefix.find(' ') != std::string_view::npos ||
      prefix.substr(0, slash).find(':') == std::string_view::npos) {
    return problem;
  }
  problem.broker = std::string(prefix.substr(0, slash));
  problem.what = std::string(text.substr(colon + 2));
  problem.names_broker = true;
  return problem;
}

ProblemLines::ProblemLines(std::ostream& out, std::string prefix, std::chrono::seconds interval,
                           std::function<Clock::time_point()> now)
    : out_(out), prefix_(std::move(prefix)), interval_(interval), now_(std::move(now)) {}

bool ProblemLines::report(const ClientProblem& problem) {
  const std::string key = problem.broker + '\n' + problem.what;
  const std::scoped_lock lock(mutex_);
  const auto now = now_();
  const auto last = last_written_.find(key);
  if (last != last_written_.end() && now - last->second < interval_) return false;
  last_written_[key] = now;
  // One write per line, so that it does not interleave with lines that other threads write at the same time.
  // The brokers are the parameter file's text, the problem the client's or a broker's.
  out_ << (prefix_ + (problem.names_broker ? "Kafka broker " : "Kafka client for brokers ") +
           terminal_text(problem.broker) + ": " + terminal_text(problem.what) + "\n")
       << std::flush;
  return true;
}

}  // namespace virelle::kafka
