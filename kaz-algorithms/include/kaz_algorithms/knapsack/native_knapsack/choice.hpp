#pragma once
// The rank-biased choice of the next candidate: a rank drawn by the cumulative rank
// weights, then a candidate of that rank among the ten best scores.
#include <cstddef>
#include <cstdint>

#include "kaz_algorithms/knapsack/native_knapsack/candidate_list.hpp"
#include "kaz_rt/vec.hpp"
#include "random_streams/chacha12.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

// The number of entries of c[0..k) that are smaller than r (a binary search; comparisons
// with a value that is not a number panic).
std::size_t rank_search(const float* cumulative, std::size_t k, float r);

// Reorders the list (m candidates) so that position q (below 10) holds a candidate of rank q
// in score order, every candidate before it ranking no lower and every one after it no
// higher:
//   - rank m - 1: the first candidate of the lowest score is swapped into the last position;
//   - rank 0: the first candidate of the highest score is swapped into position 0;
//   - up to 16 candidates: stable insertion sort of the whole list;
//   - otherwise each of the leaders 0..q (of the list as it stands) is swapped into its
//     position in turn.
void select_rank(CandidateList& list, std::size_t q, const Leaders& leaders);

// One choice of a construction step: draws r below c[k - 1] (k = min(m, 10)), finds its rank
// and returns the position of a candidate of that rank. Ranks 0 and 1 reuse the top-two
// positions once something is selected; otherwise the list is reordered by select_rank.
std::size_t choose_position(CandidateList& list, const kaz_rt::Vec<float>& cumulative,
                            const kaz_rt::Vec<std::uint64_t>& top_two, const Leaders& leaders,
                            bool nothing_selected, random_streams::ChaCha12Stream& rng);

}  // namespace kaz_algorithms::knapsack::native_knapsack
