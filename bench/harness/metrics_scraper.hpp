// A Prometheus-like client of a program's /metrics: one scrape a second while a measured run goes on, so that a
// figure can say what serving its metrics costs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

// A port on 127.0.0.1 that nothing listened on a moment ago.
std::uint16_t free_local_port();

class MetricsScraper {
public:
    // Scrapes http://127.0.0.1:<port>/metrics once a second, reading each answer whole, until destroyed.
    explicit MetricsScraper(std::uint16_t port);
    MetricsScraper(const MetricsScraper&) = delete;
    MetricsScraper& operator=(const MetricsScraper&) = delete;
    ~MetricsScraper();

    // Scrapes answered with 200 so far.
    std::uint64_t answered() const noexcept { return answered_.load(); }

private:
    std::atomic<std::uint64_t> answered_{0};
    std::jthread thread_;
};

}  // namespace bench
