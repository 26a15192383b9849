#pragma once
// The rank-biased choice of the next candidate: a rank drawn by the cumulative rank
// weights, then a candidate of that rank among the ten best scores.
#include <cstddef>
#include <cstdint>

#include "kaz_algorithms/knapsack/native_knapsack/candidate.hpp"
#include "kaz_rt/vec.hpp"
#include "random_streams/chacha12.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

// The number of entries of c[0..k) that are smaller than r (a binary search; comparisons
// with a value that is not a number panic).
std::size_t rank_search(const float* cumulative, std::size_t k, float r);

// The leaders of v[0..m).
Leaders find_leaders(const Candidate* v, std::size_t m);

// Reorders v[0..m) so that position q (below 10) holds a candidate of rank q in score order,
// every candidate before it ranking no lower and every one after it no higher:
//   - rank m - 1: the first candidate of the lowest score is swapped into the last position;
//   - rank 0: the first candidate of the highest score is swapped into position 0;
//   - up to 16 candidates: stable insertion sort of the whole list;
//   - otherwise the leaders (of v as it stands) move into positions 0..q in rank order, and
//     the candidates they displace into the places the leaders left.
void select_rank(Candidate* v, std::size_t m, std::size_t q, const Leaders& leaders);

// Stable insertion sort into score order.
void insertion_sort(Candidate* v, std::size_t m);

// One choice of a construction step: draws r below c[k - 1] (k = min(m, 10)), finds its rank
// and returns the position of a candidate of that rank. Ranks 0 and 1 reuse the top-two
// positions once something is selected; otherwise the list is reordered by select_rank.
std::size_t choose_position(kaz_rt::Vec<Candidate>& candidates,
                            const kaz_rt::Vec<float>& cumulative,
                            const kaz_rt::Vec<std::uint64_t>& top_two, const Leaders& leaders,
                            bool nothing_selected, random_streams::ChaCha12Stream& rng);

}  // namespace kaz_algorithms::knapsack::native_knapsack
