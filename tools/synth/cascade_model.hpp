// A retweet cascade drawn as a marked self-exciting (Hawkes) branching process with a power-law
// memory kernel.
#pragma once

#include "tools/synth/random_source.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace virelle::synth {

struct ModelParams {
    double alpha = 2.016;           // exponent of the magnitude power law, density ~ m^-alpha, m >= 1
    double beta = 0.5;              // influence of magnitude: mean offspring ~ m^beta
    double n_star = 0.9;            // branching factor: mean number of direct retweets of an event
    double c = 60.0;                // kernel cut-off time, seconds
    double theta = 0.2;             // kernel exponent: density ~ (t + c)^-(1 + theta)
    double max_duration = 604800.0; // events at or after this many seconds past the root are not drawn
    std::size_t max_events = 10000; // a cascade stops at this many events (the earliest ones)
};

struct Event {
    double time;       // seconds after the root, in [0, max_duration)
    double magnitude;  // the drawn power-law value (>= 1); files hold its whole part
};

// Normalised kernel: density theta c^theta (t + c)^-(1+theta) on t >= 0.
// CDF F(t) = 1 - (c / (t + c))^theta; inverse F^-1(p) = c ((1 - p)^(-1/theta) - 1).
double kernel_cdf(double t, double c, double theta);
double kernel_quantile(double p, double c, double theta);

// E[m^beta] for the magnitude power law: (alpha - 1) / (alpha - 1 - beta), needs alpha > 1 + beta.
double mean_magnitude_power(double alpha, double beta);

// Draws cascades. Every event of magnitude m starts its own Poisson process of direct retweets
// with total mean mu(m) = n_star m^beta / E[m^beta] spread over time by the kernel. Each such
// process is walked lazily in time order (its arrivals are a unit-rate Poisson process in
// cumulative intensity Lambda(t) = mu F(t)), and all of a cascade's processes are merged through a
// heap, so events come out in time order and drawing stops exactly at either cut-off.
// Memory and time are proportional to the events kept, however large an event's offspring mean.
class CascadeModel {
public:
    explicit CascadeModel(const ModelParams& params);

    const ModelParams& params() const noexcept { return params_; }

    // Replaces `events` with one cascade in time order; the root is events[0] at time 0.
    void draw(RandomSource& random, std::vector<Event>& events);

private:
    struct OffspringProcess {
        double parent_time;  // the parent's time
        double mu;           // total mean offspring count of the parent
        double lambda;       // cumulative intensity of the next arrival, in [0, mu) while it has one
    };

    // Draws an event's magnitude, appends the event and starts its offspring process.
    void addEvent(RandomSource& random, std::vector<Event>& events, double time);
    // Queues the arrival of process `index` at its current `lambda` unless the process has no
    // more arrivals (lambda >= mu) or the arrival falls after the time cut-off. Arrivals of one
    // process come in increasing time, so a process that crosses the cut-off is done.
    void queueArrival(std::uint32_t index);

    ModelParams params_;
    double offspring_scale_;  // n_star / E[m^beta]
    std::vector<OffspringProcess> processes_;
    // Min-heap of (arrival time, process index); the index breaks ties so the order is total.
    std::vector<std::pair<double, std::uint32_t>> arrivals_;
};

}  // namespace virelle::synth
