#include "SourceProcessor.hpp"

#include <utility>

namespace virelle {

Processor::Processor(serie_Producer& serie_producer_, size_Producer& size_producer_,
                     params::collector config, std::int32_t source_)
    : serie_producer(serie_producer_),
      size_producer(size_producer_),
      terminated(static_cast<double>(config.times.terminated.value())),
      observations(std::move(config.times.observation)),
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
      serie_producer.post(cascade, cascade->t_end);
      size_producer.post(cascade, observations);
    }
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
      serie_producer.post(cascade, window);
    }
  }
}

void Processor::updateCascades(const Tweet& event, const std::string& key) {
  const auto known = cascades.find(key);
  if (known == cascades.end()) {
    if (event.type != "tweet") return;
    // Not make_shared: the weak references in the id index outlive the cascade,
    // and with make_shared they would keep its whole block allocated until the
    // key is looked up again.
    std::shared_ptr<tweetCascade> cascade(std::make_unique<tweetCascade>(key, event, terminated));
    cascade->handle = heap.push(cascade);
    cascades.emplace(key, cascade);
    for (const double window : observations) partials.find(window)->second.push(cascade);
    return;
  }
  if (event.type != "retweet") return;
  const std::shared_ptr<tweetCascade> cascade = known->second.lock();
  if (cascade && cascade->isAlive(event)) {
    cascade->update(event);
    heap.update(cascade->handle, cascade);  // t_end changed: restore the heap order
  } else {
    cascades.erase(known);
  }
}

}  // namespace virelle
