#pragma once
// The randomized greedy construction: the first half of every round.
#include <cstddef>
#include <cstdint>

#include "kaz_algorithms/knapsack/native_knapsack/candidate_list.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/instance.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/rank_weights.hpp"
#include "kaz_rt/vec.hpp"
#include "random_streams/chacha12.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

// The lists of one round's construction. All but `selected` live until the round ends;
// `selected`, the totals and the gain table pass on to the local search.
struct Construction {
    kaz_rt::Vec<std::uint64_t> selected;
    kaz_rt::Vec<float, 64> inverse_weights;  // 1 / weight, one per entry of weights
    std::uint32_t max_item_weight = 0;
    CandidateList candidates;
    RankTables rank;
    kaz_rt::Vec<std::uint64_t> top_two;  // positions of the best and second-best score
    Leaders leaders;                     // of the candidates as they stand
    std::uint32_t total_weight = 0;
    std::int32_t total_value = 0;
};

// Round setup: refills the unselected list with 0..n-1 and the gain table from values,
// and builds the candidates (every item that fits on its own) and the rank tables.
// Panics with a missing value when weights is empty.
Construction start_construction(const Instance& inst, kaz_rt::Vec<std::uint64_t>& unselected,
                                GainTable& gain, float base);

// Adds the candidate at position p: capacity filter, gain update, rescoring and the new
// top-two positions and leaders.
void add_candidate(Construction& c, const Instance& inst, GainTable& gain,
                   std::size_t p);

// The whole phase: setup, then one drawn candidate at a time while two or more remain.
Construction construct(const Instance& inst, kaz_rt::Vec<std::uint64_t>& unselected,
                       GainTable& gain, random_streams::ChaCha12Stream& rng,
                       float base);

}  // namespace kaz_algorithms::knapsack::native_knapsack
