#pragma once
// The rank-weight table of a round: how strongly the construction's draw favours the best
// of the ten leading candidates.
#include <cstddef>
#include <cstdint>

#include "kaz_algorithms/knapsack/native_knapsack/candidate_list.hpp"
#include "kaz_rt/vec.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

struct RankTables {
    kaz_rt::Vec<float> weights;     // w[k], the weight of rank k
    kaz_rt::Vec<float> cumulative;  // c[k] = w[0] + ... + w[k]
};

// Base of the rank exponent for n > 499, once per solve; not a number below n = 500.
float base_exponent(std::uint64_t n);

// Coefficient of variation of the scores (in list order), limited to [0.1, 1.0]; 0.5 for fewer than two.
float spread_coefficient(const CandidateList& candidates);

// The rank exponent from the spread, n and the solve's base exponent.
float rank_exponent(float spread, std::uint64_t n, float base);

// w[k] = (k + 1) to the power -a, powers of two through exp2f, and their running sums.
RankTables rank_tables(float a);

// The tables for a round's initial candidates.
RankTables build_rank_tables(const CandidateList& candidates, std::uint64_t n, float base);

}  // namespace kaz_algorithms::knapsack::native_knapsack
