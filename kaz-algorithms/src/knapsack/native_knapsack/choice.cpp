#include "kaz_algorithms/knapsack/native_knapsack/choice.hpp"

#include <algorithm>
#include <utility>

#include "kaz_rt/panic.hpp"
#include "random_streams/samplers.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

constexpr std::size_t kSortedUpTo = 16;

bool holds_leader(const Leaders& leaders, std::size_t k, std::uint64_t position) {
    for (std::size_t i = 0; i < k; ++i)
        if (leaders.position[i] == position) return true;
    return false;
}

// Leaders 0..q into positions 0..q; each candidate they displace takes the place of a
// leader that came from beyond q.
void place_leaders(Candidate* v, std::size_t q, const Leaders& leaders) {
    const std::size_t k = q + 1;
    if (leaders.count < k)
        KAZ_PANIC("rank %zu asked of a list with %zu ordered scores", q, leaders.count);
    Candidate chosen[kRanks];
    for (std::size_t i = 0; i < k; ++i) chosen[i] = v[leaders.position[i]];
    std::size_t from_beyond = 0;
    for (std::size_t t = 0; t < k; ++t) {
        if (holds_leader(leaders, k, t)) continue;
        while (leaders.position[from_beyond] <= q) ++from_beyond;
        v[leaders.position[from_beyond++]] = v[t];
    }
    for (std::size_t i = 0; i < k; ++i) v[i] = chosen[i];
}

}  // namespace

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

Leaders find_leaders(const Candidate* v, std::size_t m) {
    Leaders leaders;
    float floor = leaders.floor();
    for (std::size_t q = 0; q < m; ++q)
        if (v[q].score > floor) floor = leaders.enter(v[q].score, q);
    return leaders;
}

void insertion_sort(Candidate* v, std::size_t m) {
    for (std::size_t i = 1; i < m; ++i) {
        if (!ranks_before(v[i], v[i - 1])) continue;
        const Candidate moving = v[i];
        std::size_t j = i;
        do {
            v[j] = v[j - 1];
            --j;
        } while (j > 0 && ranks_before(moving, v[j - 1]));
        v[j] = moving;
    }
}

void select_rank(Candidate* v, std::size_t m, std::size_t q, const Leaders& leaders) {
    if (q == m - 1) {
        std::size_t lowest = 0;
        for (std::size_t i = 1; i < m; ++i)
            if (ranks_before(v[lowest], v[i])) lowest = i;
        std::swap(v[lowest], v[m - 1]);
    } else if (q == 0) {
        std::size_t highest = 0;
        for (std::size_t i = 1; i < m; ++i)
            if (ranks_before(v[i], v[highest])) highest = i;
        std::swap(v[highest], v[0]);
    } else if (m <= kSortedUpTo) {
        insertion_sort(v, m);
    } else {
        place_leaders(v, q, leaders);
    }
}

std::size_t choose_position(kaz_rt::Vec<Candidate>& candidates,
                            const kaz_rt::Vec<float>& cumulative,
                            const kaz_rt::Vec<std::uint64_t>& top_two, const Leaders& leaders,
                            bool nothing_selected, random_streams::ChaCha12Stream& rng) {
    const std::size_t m = candidates.len();
    const std::size_t k = std::min(m, kRanks);
    const float r = random_streams::uniform_f32(rng, cumulative[k - 1]);
    const std::size_t rank = std::min(rank_search(cumulative.data(), k, r), k - 1);
    if (rank <= 1 && !nothing_selected && top_two[rank] < m) return top_two[rank];
    select_rank(candidates.data(), m, rank, leaders);
    return rank;
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
