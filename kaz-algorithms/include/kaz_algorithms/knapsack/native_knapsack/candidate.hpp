#pragma once
// A construction candidate and the score order that ranks candidates.
#include <cmath>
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

}  // namespace kaz_algorithms::knapsack::native_knapsack
