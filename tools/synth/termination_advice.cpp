#include "tools/synth/termination_advice.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace virelle::synth {

std::uint64_t terminated_keeping(const CascadeQuantities& cascades, double share) {
    const std::uint64_t count = cascades.sizes.count();
    // Cascades of one tweet have no gap (longest_gaps leaves them out): never cut.
    const std::uint64_t without_gap = count - cascades.longest_gaps.count();
    const auto keep = static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(count)));
    if (keep <= without_gap) return 1;
    // Kept whole: the cascades whose longest gap is below terminated, so terminated is one more than the
    // longest gap of the last cascade to keep.
    return cascades.longest_gaps.value_at_rank(keep - without_gap) + 1;
}

std::uint64_t cascades_cut(const CascadeQuantities& cascades, std::uint64_t terminated) {
    return cascades.longest_gaps.count_at_least(terminated);
}

namespace {

// "terminated=257830" padded to a column.
std::string setting(std::uint64_t terminated) {
    std::string text = "terminated=" + std::to_string(terminated);
    if (text.size() < 22) text.resize(22, ' ');
    return text;
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

}  // namespace

void print_termination_advice(std::ostream& out, const DrawStatistics& statistics, std::optional<std::uint64_t> given) {
    const CascadeQuantities& large = statistics.large();
    const std::uint64_t count = large.sizes.count();
    out << "\n";
    if (count == 0) {
        out << "no cascade of at least " << statistics.large_size() << " tweets (--stats-size): no terminated to advise\n";
        return;
    }
    out << "terminated for the " << count << " cascades of at least " << statistics.large_size()
        << " tweets (a gap that long inside a cascade cuts it):\n";
    const struct {
        double share;
        const char* what;
    } shares[] = {{0.99, "keeps 99% of them whole"}, {0.999, "keeps 99.9% of them whole"}, {1.0, "keeps all of them whole"}};
    for (const auto& s : shares) out << "  " << setting(terminated_keeping(large, s.share)) << s.what << "\n";
    if (given) {
        const std::uint64_t cut = cascades_cut(large, *given);
        out << "  " << setting(*given) << "(--terminated) cuts " << cut << " of them (" << percent(cut, count) << ")\n";
    }
}

}  // namespace virelle::synth
