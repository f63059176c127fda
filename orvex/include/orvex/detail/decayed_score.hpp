#pragma once
// The decay of a cache page's score: 0.9 times the score, rounded to the nearest double, exactly as
// a plain `score * 0.9` rounds, but without ever computing on subnormal numbers, which on common
// processors takes a microcode assist of some hundred cycles per operation.
//
// Repeated decay never reaches 0: below the normal range a double is a whole multiple of 2^-1074,
// and 0.9 times 5 of them or fewer rounds back to the same multiple. An idle page's score therefore
// settles, after some 7000 decays, on such a fixed point, where further decays change nothing.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::detail {

// 0.9 as the nearest double: kNinetySignificand * 2^-53.
inline constexpr std::uint64_t kNinetySignificand = 0x1CCCCCCCCCCCCDULL;
// From this score on, 0.9 * score is a normal number and the processor's multiplication is fast.
inline constexpr double kFastDecayFloor = 0x1p-1021;

// 0.9 * score rounded to the nearest double, ties to even; score >= 0.
inline double decayedScore(double score) noexcept {
    if (score >= kFastDecayFloor) [[likely]] return score * 0.9;
    // Below 2^-1021 (the subnormals and the lowest normal binade) a double is n * 2^-1074 with n its
    // bit pattern, and so is 0.9 * score rounded at that same spacing: n' = n * 0.9 rounded to a
    // whole number, ties to even.
    __extension__ using Wide = unsigned __int128;
    const auto n = std::bit_cast<std::uint64_t>(score);
    const Wide product = static_cast<Wide>(n) * kNinetySignificand;
    auto rounded = static_cast<std::uint64_t>(product >> 53);
    const auto remainder = static_cast<std::uint64_t>(product & ((Wide{1} << 53) - 1));
    constexpr std::uint64_t half = std::uint64_t{1} << 52;
    if (remainder > half || (remainder == half && (rounded & 1) != 0)) ++rounded;
    return std::bit_cast<double>(rounded);
}

// The score after `steps` decays in a row. Stops early on a fixed point, so an idle page costs at
// most some 7000 decays however long it stays idle.
inline double decayedScore(double score, std::uint64_t steps) noexcept {
    // The usual case: the score stays in the normal range, where only the multiplications count.
    while (steps != 0 && score >= kFastDecayFloor) {
        score *= 0.9;
        --steps;
    }
    while (steps != 0) {
        const double next = decayedScore(score);
        if (next == score) break;
        score = next;
        --steps;
    }
    return score;
}

// How many decays in a row certainly keep `score` at or above kFastDecayFloor (each decay takes
// less than 0.16 off its binary logarithm); 0 below it.
inline std::uint64_t fastDecays(double score) noexcept {
    if (!(score >= 2 * kFastDecayFloor)) return 0;
    return 6 * static_cast<std::uint64_t>(std::ilogb(score) + 1021) - 1;
}

// scores[k] after steps[k] decays, for k below count: the same doubles as decayedScore(score,
// steps), but up to kDecayLanes scores decay abreast while they stay in the fast range, since one
// score's decays form a chain in which each multiplication waits for the one before.
//
// The fast decays run in phases that end where a lane's run of fast decays ends: within a phase
// every lane is multiplied, by 0.9 while it still decays and by 1.0 (which changes no normal
// number) once it has finished, so the loop holds no condition and keeps all lanes in registers.
inline constexpr std::size_t kDecayLanes = 16;

inline void decayedScores(double* scores, const std::uint64_t* steps, std::size_t count) noexcept {
    for (std::size_t group = 0; group < count; group += kDecayLanes) {
        const std::size_t n = std::min(kDecayLanes, count - group);
        double lane[kDecayLanes];
        std::uint64_t fast[kDecayLanes] = {};  // a lane decays while the step number is below its own
        for (std::size_t k = 0; k < kDecayLanes; ++k) {
            if (k < n) fast[k] = std::min(steps[group + k], fastDecays(scores[group + k]));
            // A lane with no fast decay holds 1.0, a normal number that its factor 1.0 leaves alone: its own
            // score may be subnormal, and a multiplication of one, even by 1.0, costs a microcode assist.
            lane[k] = fast[k] > 0 ? scores[group + k] : 1.0;
        }
        std::uint64_t done = 0;
        for (;;) {
            // The next phase ends at the nearest end of a lane still decaying.
            std::uint64_t phaseEnd = 0;
            for (std::size_t k = 0; k < kDecayLanes; ++k) {
                if (fast[k] > done && (phaseEnd == 0 || fast[k] < phaseEnd)) phaseEnd = fast[k];
            }
            if (phaseEnd == 0) break;
            double factor[kDecayLanes];
            for (std::size_t k = 0; k < kDecayLanes; ++k) factor[k] = fast[k] > done ? 0.9 : 1.0;
            for (std::uint64_t step = done; step < phaseEnd; ++step) {
                for (std::size_t k = 0; k < kDecayLanes; ++k) lane[k] *= factor[k];
            }
            done = phaseEnd;
        }
        for (std::size_t k = 0; k < n; ++k) {
            const double fastDecayed = fast[k] > 0 ? lane[k] : scores[group + k];
            scores[group + k] = decayedScore(fastDecayed, steps[group + k] - fast[k]);
        }
    }
}

// The score of a page that served every one of the `hits` accesses made since it was loaded (hits
// >= 1), as of the last of them: 1 for the first, then 0.9 times the score, rounded, plus 1 for each
// further one, computed once by those same operations. The run settles on a fixed point after a few
// hundred hits (9.999999999999995), so the table stops there.
class HitRunScores {
public:
    static double after(std::uint64_t hits) noexcept {
        const HitRunScores& table = instance();
        if (hits < table.count_) return table.scores_[hits];
        double score = table.scores_[table.count_ - 1];
        if (table.settled_) return score;
        // Not reached with the decay of 0.9; kept so that the score stays exact whatever the table holds.
        for (std::uint64_t hit = table.count_; hit <= hits; ++hit) score = decayedScore(score) + 1.0;
        return score;
    }

    // True when after(hits) is the fixed point on which runs settle (see SettledRunDecays).
    static bool settledAfter(std::uint64_t hits) noexcept {
        const HitRunScores& table = instance();
        return table.settled_ && hits + 1 >= table.count_;
    }
    // That fixed point; meaningful only when settledAfter() holds for some run.
    static double settledScore() noexcept { return instance().scores_[instance().count_ - 1]; }

private:
    static const HitRunScores& instance() noexcept {
        static const HitRunScores table;
        return table;
    }

    static constexpr std::size_t kMaxHits = 1024;

    HitRunScores() noexcept {
        scores_[0] = 0.0;  // no hit yet: a page just loaded
        double score = 0.0;
        for (count_ = 1; count_ < kMaxHits; ++count_) {
            const double decayed = count_ == 1 ? score : decayedScore(score);
            const double next = decayed + 1.0;
            if (count_ > 1 && next == score) {
                settled_ = true;
                break;
            }
            score = next;
            scores_[count_] = score;
        }
    }

    double scores_[kMaxHits] = {};
    std::size_t count_ = 0;  // entries 0 to count_ - 1 hold scores
    bool settled_ = false;   // and the last one is a fixed point
};

// The scores of an idle page whose last run settled (HitRunScores::settledAfter): the settled run
// score after 0, 1, 2, ... decays, each computed once by decayedScore from the one before, up to the
// fixed point where the decays end (some 7000 of them). A walk through a cache leaves every page it
// passes with such a score, and a victim choice then looks each page's score up instead of decaying
// it through the thousand or so accesses since the last choice.
class SettledRunDecays {
public:
    // The settled run score after `decays` decays: the same double as decayedScore(settled score, decays).
    static double after(std::uint64_t decays) noexcept {
        const SettledRunDecays& chain = instance();
        return chain.scores_[std::min<std::uint64_t>(decays, chain.scores_.size() - 1)];
    }
    // From this many decays on, the score stays on the fixed point.
    static std::uint64_t length() noexcept { return instance().scores_.size(); }

private:
    static const SettledRunDecays& instance() {
        static const SettledRunDecays chain;
        return chain;
    }

    SettledRunDecays() {
        double score = HitRunScores::settledScore();
        scores_.push_back(score);
        for (double next = decayedScore(score); next != score; next = decayedScore(score)) {
            score = next;
            scores_.push_back(score);
        }
    }

    std::vector<double> scores_;
};

}  // namespace orvex::detail
