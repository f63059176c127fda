// Random draws of the synthesizer, written out by inverse transform so that one seed gives the
// same numbers with every standard library (std:: distributions are implementation-defined).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace virelle::synth {

class RandomSource {
public:
    explicit RandomSource(std::uint64_t seed) : engine_{seed} {}

    // Uniform on [0, 1), from the engine's top 53 bits.
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

    // Exponential with mean 1: -log(U) for U uniform on (0, 1].
    double exponential() { return -std::log(1.0 - uniform()); }

    // Logarithm of a Pareto (power law) variable with density (alpha - 1) x^-alpha on x >= 1:
    // the CDF is 1 - x^-(alpha-1), so x = U^(-1/(alpha-1)) for U uniform on (0, 1], and
    // log x = E / (alpha - 1) with E = -log U exponential. Callers take exp() of it.
    double logPareto(double alpha) { return exponential() / (alpha - 1.0); }

private:
    std::mt19937_64 engine_;  // its output sequence is fixed by the C++ standard
};

// A stateless 64-bit mix (splitmix64's finaliser), for choices that must not consume the model's
// random stream, such as message texts: the drawn cascades stay the same whatever the file layout.
constexpr std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace virelle::synth
