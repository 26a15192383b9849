/*
 * Turns the scores of a candidate list into weights that fall with rank. The spread of the scores
 * and the item count set an exponent a, and rank k gets weight 1 / k^a, stored with running sums.
 * More widely spread scores give a larger exponent and so favour the leading ranks more.
 */
#include "kaz_algorithms/knapsack/native_knapsack/rank_weights.hpp"

#include <cmath>

namespace kaz_algorithms::knapsack::native_knapsack {

// Every expression below is single precision, one rounding per operation, in this order.

float base_exponent(std::uint64_t n) {
    // n = 500 gives 1.4 and n = 700 gives 1.2. Below 500 the root is not a number, which
    // rank_exponent avoids by using 1.4 there.
    const float x = (static_cast<float>(n) - 500.0f) / 200.0f;
    return 1.4f + (-0.2f) * std::sqrt(x);
}

float spread_coefficient(const CandidateList& candidates) {
    const std::size_t m = candidates.len();
    if (m < 2) return 0.5f;
    const float count = static_cast<float>(m);
    float sum = 0.0f;
    for (std::size_t p = 0; p < m; ++p) sum = sum + candidates.score(p);
    const float mean = sum / count;
    float squares = 0.0f;
    for (std::size_t p = 0; p < m; ++p) {
        const float d = candidates.score(p) - mean;
        squares = squares + d * d;
    }
    const float variance = squares / count;
    // Scores 1 and 3 have mean 2 and variance 1, so cv is 0.5.
    float cv = std::sqrt(variance) / std::fabs(mean);
    // Plain comparisons: a cv that is not a number stays so.
    if (cv < 0.1f) cv = 0.1f;
    if (cv > 1.0f) cv = 1.0f;
    return cv;
}

float rank_exponent(float spread, std::uint64_t n, float base) {
    const float b = n <= 499 ? 1.4f : base;
    // A spread from 0.1 to 1.0 shifts the exponent by -0.5 to +0.4.
    const float d = spread + (-0.6f);
    return b + d;
}

RankTables rank_tables(float a) {
    RankTables t{kaz_rt::Vec<float>::with_capacity(leader_ranks),
                 kaz_rt::Vec<float>::with_capacity(leader_ranks)};
    const float three_a = 3.0f * a;
    const float w[leader_ranks] = {
        1.0f,
        1.0f / ::exp2f(a),
        1.0f / ::powf(3.0f, a),
        1.0f / ::exp2f(a + a),
        1.0f / ::powf(5.0f, a),
        1.0f / ::powf(6.0f, a),
        1.0f / ::powf(7.0f, a),
        1.0f / ::exp2f(three_a),
        1.0f / ::powf(9.0f, a),
        1.0f / ::powf(10.0f, a),
    };
    // For a = 1 the sums begin 1, 1.5, 1.83.
    float running = 0.0f;
    for (float wk : w) {
        t.weights.push(wk);
        running = running + wk;
        t.cumulative.push(running);
    }
    return t;
}

RankTables build_rank_tables(const CandidateList& candidates, std::uint64_t n, float base) {
    return rank_tables(rank_exponent(spread_coefficient(candidates), n, base));
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
