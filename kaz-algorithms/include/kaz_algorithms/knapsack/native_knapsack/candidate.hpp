#pragma once
// A construction candidate and the score order that ranks candidates.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kaz_rt/panic.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

struct Candidate {
    std::uint64_t item;
    float score;  // marginal value per unit of weight
};

// Panics when a and b cannot be ordered (either is not a number).
inline void require_comparable(float a, float b) {
    if (std::isnan(a) || std::isnan(b))
        KAZ_PANIC("missing value: no ordering between %g and %g, one is not a number",
                  static_cast<double>(a), static_cast<double>(b));
}

// Score order, best first: a ranks before b when b's score is smaller.
inline bool ranks_before(const Candidate& a, const Candidate& b) {
    require_comparable(a.score, b.score);
    return b.score < a.score;
}

inline constexpr std::size_t kRanks = 10;

// Positions of the (up to) ten best scores of a candidate list, best first, ties in list
// order; found by the passes that visit every score anyway, so that choosing any of the ten
// ranks needs no further pass. Only scores above the most negative finite float enter, as
// with the top-two positions.
struct Leaders {
    std::uint64_t position[kRanks];
    float score[kRanks];
    std::size_t count = 0;

    // The score a candidate must beat to enter.
    float floor() const { return count == kRanks ? score[kRanks - 1] : -FLT_MAX; }
    // Enters the candidate at position q whose score s beats floor(); candidates are met in
    // list order. Returns the new floor. Passes keep the floor in a local, so that the common
    // case (no entry) is one comparison.
    float enter(float s, std::uint64_t q) {
        std::size_t i = count == kRanks ? kRanks - 1 : count++;
        for (; i > 0 && s > score[i - 1]; --i) {
            score[i] = score[i - 1];
            position[i] = position[i - 1];
        }
        score[i] = s;
        position[i] = q;
        return floor();
    }
    // Position of rank k, 0 when fewer were found (the top-two convention).
    std::uint64_t at(std::size_t k) const { return k < count ? position[k] : 0; }
};

}  // namespace kaz_algorithms::knapsack::native_knapsack
