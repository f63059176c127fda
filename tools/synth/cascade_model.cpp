#include "tools/synth/cascade_model.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace virelle::synth {

double kernel_cdf(double t, double c, double theta) {
    // 1 - (c / (t + c))^theta = -expm1(-theta log1p(t / c)), accurate for small t as well.
    return -std::expm1(-theta * std::log1p(t / c));
}

double kernel_quantile(double p, double c, double theta) {
    // c ((1 - p)^(-1/theta) - 1) = c expm1(-log1p(-p) / theta), accurate for small p as well.
    return c * std::expm1(-std::log1p(-p) / theta);
}

double mean_magnitude_power(double alpha, double beta) { return (alpha - 1.0) / (alpha - 1.0 - beta); }

CascadeModel::CascadeModel(const ModelParams& params)
    : params_{params}, offspring_scale_{params.n_star / mean_magnitude_power(params.alpha, params.beta)} {}

void CascadeModel::queueArrival(std::uint32_t index) {
    const OffspringProcess& process = processes_[index];
    if (!(process.lambda < process.mu)) return;
    const double time = process.parent_time + kernel_quantile(process.lambda / process.mu, params_.c, params_.theta);
    if (!(time < params_.max_duration)) return;
    arrivals_.emplace_back(time, index);
    std::push_heap(arrivals_.begin(), arrivals_.end(), std::greater<>{});
}

void CascadeModel::addEvent(RandomSource& random, std::vector<Event>& events, double time) {
    const double log_magnitude = random.logPareto(params_.alpha);
    events.push_back({time, std::exp(log_magnitude)});
    // mu = n_star m^beta / E[m^beta], with m^beta taken from log m.
    const double mu = offspring_scale_ * std::exp(params_.beta * log_magnitude);
    processes_.push_back({time, mu, random.exponential()});
    queueArrival(static_cast<std::uint32_t>(processes_.size() - 1));
}

void CascadeModel::draw(RandomSource& random, std::vector<Event>& events) {
    events.clear();
    processes_.clear();
    arrivals_.clear();

    addEvent(random, events, 0.0);  // the root
    while (!arrivals_.empty() && events.size() < params_.max_events) {
        std::pop_heap(arrivals_.begin(), arrivals_.end(), std::greater<>{});
        const auto [time, parent] = arrivals_.back();
        arrivals_.pop_back();

        addEvent(random, events, time);
        // The parent's next retweet: the next point of a unit-rate Poisson process in Lambda.
        processes_[parent].lambda += random.exponential();
        queueArrival(parent);
    }
}

}  // namespace virelle::synth
