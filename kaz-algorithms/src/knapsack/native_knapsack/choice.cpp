/*
 * Draws the next item of a construction from its candidate list, with a chance that depends on its
 * rank. choose_position turns a random number into a rank through rank_search, then returns a list
 * position: straight from top_two, or after select_rank has reordered the list so that the
 * candidate of that rank stands at the position of the same number.
 */
#include "kaz_algorithms/knapsack/native_knapsack/choice.hpp"

#include <algorithm>

#include "kaz_rt/panic.hpp"
#include "random_streams/samplers.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

constexpr std::size_t sorted_up_to = 16;

// Stable: a candidate moves forward, one swap at a time, past those ranking after it.
void insertion_sort(CandidateList& list) {
    for (std::size_t i = 1; i < list.len(); ++i)
        for (std::size_t j = i; j > 0 && ranks_before(list.score(j), list.score(j - 1)); --j)
            list.swap(j, j - 1);
}

// Leader k is at a position of at least k once leaders 0..k-1 are in place.
void place_leaders(CandidateList& list, std::size_t q, const Leaders& leaders) {
    if (leaders.ranked() <= q)
        KAZ_PANIC("rank %zu asked of a list with %zu ordered scores", q, leaders.ranked());
    for (std::size_t k = 0; k <= q; ++k) list.swap(k, list.position_of(leaders.item[k]));
}

}  // namespace

// Binary search for the first of k ascending sums that is at least r, or k when none is; k must be
// at least 1. With sums 1, 1.5, 1.75 and r = 1.2, base stays 0 and, as 1 < 1.2, the result is rank
// 1.
std::size_t rank_search(const float* cumulative, std::size_t k, float r) {
    std::size_t base = 0, size = k;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        require_comparable(cumulative[mid], r);
        if (!(cumulative[mid] > r)) base = mid;
        size -= half;
    }
    require_comparable(cumulative[base], r);
    return cumulative[base] < r ? base + 1 : base;
}

void select_rank(CandidateList& list, std::size_t q, const Leaders& leaders) {
    const std::size_t m = list.len();
    // The last and first ranks need one scan and one swap, without ordering anything else.
    if (q == m - 1) {
        std::size_t lowest = 0;
        for (std::size_t i = 1; i < m; ++i)
            if (ranks_before(list.score(lowest), list.score(i))) lowest = i;
        list.swap(lowest, m - 1);
    } else if (q == 0) {
        std::size_t highest = 0;
        for (std::size_t i = 1; i < m; ++i)
            if (ranks_before(list.score(i), list.score(highest))) highest = i;
        list.swap(highest, 0);
    } else if (m <= sorted_up_to) {
        insertion_sort(list);
    } else {
        place_leaders(list, q, leaders);
    }
}

std::size_t choose_position(CandidateList& list, const kaz_rt::Vec<float>& cumulative,
                            const kaz_rt::Vec<std::uint64_t>& top_two, const Leaders& leaders,
                            bool nothing_selected, random_streams::ChaCha12Stream& rng) {
    const std::size_t m = list.len();
    const std::size_t k = std::min(m, leader_ranks);
    const float r = random_streams::uniform_f32(rng, cumulative[k - 1]);
    const std::size_t rank = std::min(rank_search(cumulative.data(), k, r), k - 1);
    // The entries of top_two count only once an item has been added; one that is not below m falls
    // through to select_rank.
    if (rank <= 1 && !nothing_selected && top_two[rank] < m) return top_two[rank];
    select_rank(list, rank, leaders);
    return rank;
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
