#include "kaz_algorithms/knapsack/native_knapsack/choice.hpp"

#include <algorithm>
#include <utility>

#include "kaz_algorithms/knapsack/native_knapsack/rank_weights.hpp"
#include "random_streams/samplers.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

constexpr std::size_t kSortedUpTo = 16;
constexpr int kPartitionPasses = 16;

// Median in score order of the candidates at positions a, b and c.
std::size_t median3(const Candidate* v, std::size_t a, std::size_t b, std::size_t c) {
    const bool ab = ranks_before(v[a], v[b]);
    const bool ac = ranks_before(v[a], v[c]);
    if (ab != ac) return a;
    const bool bc = ranks_before(v[b], v[c]);
    return bc == ab ? b : c;
}

// Pseudo-median of the three regions starting at a, b and c, each `span` long.
std::size_t median3_rec(const Candidate* v, std::size_t a, std::size_t b, std::size_t c,
                        std::size_t span) {
    if (span * 8 >= 64) {
        const std::size_t s = span / 8;
        a = median3_rec(v, a, a + s * 4, a + s * 7, s);
        b = median3_rec(v, b, b + s * 4, b + s * 7, s);
        c = median3_rec(v, c, c + s * 4, c + s * 7, s);
    }
    return median3(v, a, b, c);
}

std::size_t choose_pivot(const Candidate* v, std::size_t len) {
    const std::size_t eighth = len / 8;
    return median3_rec(v, 0, eighth * 4, eighth * 7, len < 64 ? 0 : eighth);
}

struct EqualRange {
    std::size_t begin, end;
};

// Three-way partition around the candidate at `pivot`: [0, begin) ranks before it,
// [begin, end) ties with it, [end, len) ranks after it.
EqualRange partition3(Candidate* v, std::size_t len, std::size_t pivot) {
    std::swap(v[0], v[pivot]);
    const Candidate p = v[0];
    std::size_t lt = 0, i = 0, gt = len;
    while (i < gt) {
        if (ranks_before(v[i], p)) {
            std::swap(v[lt++], v[i++]);
        } else if (ranks_before(p, v[i])) {
            std::swap(v[i], v[--gt]);
        } else {
            ++i;
        }
    }
    return {lt, gt};
}

// Worst-case linear selection: the pivot is the median of the medians of groups of five.
void median_of_medians_select(Candidate* v, std::size_t len, std::size_t q) {
    while (len > kSortedUpTo) {
        std::size_t medians = 0;
        for (std::size_t i = 0; i + 5 <= len; i += 5) {
            insertion_sort(v + i, 5);
            std::swap(v[medians++], v[i + 2]);
        }
        median_of_medians_select(v, medians, medians / 2);
        const EqualRange eq = partition3(v, len, medians / 2);
        if (q < eq.begin) {
            len = eq.begin;
        } else if (q >= eq.end) {
            v += eq.end;
            len -= eq.end;
            q -= eq.end;
        } else {
            return;
        }
    }
    insertion_sort(v, len);
}

void introselect(Candidate* v, std::size_t m, std::size_t q) {
    std::size_t lo = 0, hi = m;
    for (int pass = 0;; ++pass) {
        const std::size_t len = hi - lo;
        if (len <= kSortedUpTo) return insertion_sort(v + lo, len);
        if (pass == kPartitionPasses) return median_of_medians_select(v + lo, len, q - lo);
        const EqualRange eq = partition3(v + lo, len, choose_pivot(v + lo, len));
        if (q - lo < eq.begin) {
            hi = lo + eq.begin;
        } else if (q - lo >= eq.end) {
            lo += eq.end;
        } else {
            return;
        }
    }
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

void select_rank(Candidate* v, std::size_t m, std::size_t q) {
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
        introselect(v, m, q);
    }
}

std::size_t choose_position(kaz_rt::Vec<Candidate>& candidates,
                            const kaz_rt::Vec<float>& cumulative,
                            const kaz_rt::Vec<std::uint64_t>& top_two, bool nothing_selected,
                            random_streams::ChaCha12Stream& rng) {
    const std::size_t m = candidates.len();
    const std::size_t k = std::min(m, kRanks);
    const float r = random_streams::uniform_f32(rng, cumulative[k - 1]);
    const std::size_t rank = std::min(rank_search(cumulative.data(), k, r), k - 1);
    if (rank <= 1 && !nothing_selected && top_two[rank] < m) return top_two[rank];
    select_rank(candidates.data(), m, rank);
    return rank;
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
