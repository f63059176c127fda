#include "SourceProcessor.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "state/state_journal.hpp"
#include "text/terminal_text.hpp"

namespace virelle {

Processor::Processor(serie_Producer& serie_producer_, size_Producer& size_producer_,
                     params::collector config, std::int32_t source_)
    : serie_producer(serie_producer_),
      size_producer(size_producer_),
      terminated(static_cast<double>(config.times.terminated.value())),
      observations(std::move(config.times.observation)),
      distinct(observations),
      source(static_cast<std::uint32_t>(source_)),
      min_cascade_size(static_cast<double>(config.min_cascade_size.value())) {
  for (const double window : observations) partials[window];
}

void Processor::process(const Tweet& event, const std::string& key) {
  if (event.source != static_cast<double>(source)) return;
  extractExpired(event);
  postPartials(event);
  updateCascades(event, key);
}

void Processor::extractExpired(const Tweet& event) {
  while (!heap.empty()) {
    const std::shared_ptr<tweetCascade>& cascade = heap.top();
    // Every other cascade ends later or at the same time, so it is alive too.
    if (cascade->isAlive(event)) return;
    if (static_cast<double>(cascade->times.size()) >= min_cascade_size) {
      // The producers count what they publish.
      serie_producer.post(cascade, cascade->t_end, {.source = source, .final = true});
      size_producer.post(cascade, observations, source);
    } else if (counts != nullptr) {
      ++counts->over_below_minimum;
    }
    if (journal != nullptr) journal->retired(*cascade);
    heap.pop();  // the last owner: the cascade is destroyed here
  }
}

void Processor::postPartials(const Tweet& event) {
  const double now = static_cast<double>(event.t);
  for (const double window : observations) {
    auto& queue = partials.find(window)->second;
    while (!queue.empty()) {
      const std::shared_ptr<tweetCascade> cascade = queue.front().lock();
      if (!cascade) {
        queue.pop();  // retired before its window elapsed
        continue;
      }
      // Queues hold cascades in creation order, so the front is the first to
      // reach its window; the others wait with it.
      if (!cascade->isAlive(event) || now < cascade->times.front() + window) break;
      queue.pop();
      serie_producer.post(cascade, window, {.source = source, .final = false});
      if (journal != nullptr) journal->partialPosted(*cascade, window);
    }
  }
}

void Processor::updateCascades(const Tweet& event, const std::string& key) {
  cascade_index::entry* const known = cascades.find(key);
  if (known == nullptr || known->ended) {
    if (event.type == "retweet") {
      if (counts != nullptr) ++(known != nullptr ? counts->retweets_after_end : counts->retweets_of_unknown);
      return;
    }
    if (event.type != "tweet") return;
    // Not make_shared: the weak references in the id index outlive the cascade,
    // and with make_shared they would keep its whole block allocated until the
    // key is looked up again.
    std::shared_ptr<tweetCascade> cascade(std::make_unique<tweetCascade>(key, event, terminated));
    cascade->seq = next_seq++;
    cascade->handle = heap.push(cascade);
    // An ended id starts a cascade again in the entry it kept.
    cascade_index::entry& indexed = known != nullptr ? *known : cascades.insert(key);
    indexed.cascade = cascade;
    indexed.ended = false;
    for (const double window : observations) partials.find(window)->second.push(cascade);
    if (journal != nullptr) journal->created(partition, static_cast<std::int32_t>(source), *cascade);
    return;
  }
  if (event.type != "retweet") return;
  const std::shared_ptr<tweetCascade> cascade = known->cascade.lock();
  if (cascade && cascade->isAlive(event)) {
    cascade->update(event);
    heap.update(cascade->handle, cascade);  // t_end changed: restore the heap order
    if (journal != nullptr) journal->extended(*cascade);
    return;
  }
  if (journal != nullptr) journal->forgotten(partition, static_cast<std::int32_t>(source), key);
  if (counts != nullptr) {
    ++counts->retweets_after_end;
    // Only counted: the id is kept, ended, so that its later retweets count
    // as such and not as retweets of an unknown cascade.
    known->cascade.reset();
    known->ended = true;
  } else {
    cascades.erase(*known);
  }
}

void Processor::attachJournal(state_journal& journal_, std::int32_t partition_) {
  journal = &journal_;
  partition = partition_;
}

std::vector<double> Processor::distinctWindows() const {
  return distinct.windows;
}

void Processor::restoreCascade(std::shared_ptr<tweetCascade> cascade, const std::vector<std::uint32_t>& due_partials) {
  if (cascade->times.empty() || cascade->times.size() != cascade->magnitudes.size())
    throw std::invalid_argument("saved cascade " + quoted_terminal_text(cascade->cid) + " has no events");
  if (cascade->seq < next_seq)
    throw std::invalid_argument("saved cascade " + quoted_terminal_text(cascade->cid) + " is out of creation order");
  cascade_index::entry* const known = cascades.find(cascade->cid);
  if (known != nullptr && !known->ended)
    throw std::invalid_argument("saved cascade " + quoted_terminal_text(cascade->cid) + " is indexed twice");
  next_seq = cascade->seq + 1;
  cascade->terminated = terminated;
  cascade->handle = heap.push(cascade);
  cascade_index::entry& indexed = known != nullptr ? *known : cascades.insert(cascade->cid);
  indexed.cascade = cascade;
  indexed.ended = false;
  // Queues hold one entry per occurrence of a window whose partial is still
  // due; a cascade's entries are neighbours, in creation order.
  for (std::size_t i = 0; i < distinct.windows.size() && i < due_partials.size(); ++i) {
    const std::uint32_t entries = std::min(due_partials[i], distinct.occurrences[i]);
    if (entries == 0) continue;
    auto& queue = partials.find(distinct.windows[i])->second;
    for (std::uint32_t n = 0; n < entries; ++n) queue.push(cascade);
  }
}

void Processor::restoreRetiredKey(const std::string& key) {
  cascade_index::entry* const known = cascades.find(key);
  if (known != nullptr && !known->ended) throw std::invalid_argument("saved key \"" + key + "\" is indexed twice");
  (known != nullptr ? *known : cascades.insert(key)).ended = false;
}

}  // namespace virelle
