#include "kaz_algorithms/knapsack/native_knapsack/candidate_list.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// Four lanes, for the pass's vector body (the sums wrap, so gains are added unsigned).
using Floats = float __attribute__((vector_size(16)));
using Words = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t vector_lanes = 4;

template <class V>
[[gnu::always_inline]] inline V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
[[gnu::always_inline]] inline void store(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Bit k set when s[k] reaches the threshold, for k below count (at most 64). Whole groups
// of 64 pack their sixteen comparisons into bytes, so that four byte masks make the bits.
[[gnu::always_inline]] inline std::uint64_t reaching(const float* s, std::size_t count,
                                                     float threshold) {
    const __m128 t = _mm_set1_ps(threshold);
    if (count == group_items) {
        std::uint64_t mask = 0;
        for (std::size_t q = 0; q < group_items; q += 16) {
            const __m128i a = _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(s + q), t));
            const __m128i b = _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(s + q + 4), t));
            const __m128i c = _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(s + q + 8), t));
            const __m128i d = _mm_castps_si128(_mm_cmpge_ps(_mm_loadu_ps(s + q + 12), t));
            const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
            mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(bytes))) << q;
        }
        return mask;
    }
    std::uint64_t mask = 0;
    std::size_t k = 0;
    for (; k + vector_lanes <= count; k += vector_lanes)
        mask |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(s + k), t))) << k;
    for (; k < count; ++k) mask |= static_cast<std::uint64_t>(s[k] >= threshold) << k;
    return mask;
}

// Meets scores and keeps the leaders of those met in `leaders`, which it empties first.
// Scores come one by one or a group at a time with a mask of those worth looking at, which
// must include every score that may end up a leader.
class LeaderScan {
public:
    LeaderScan(const std::uint64_t* position, Leaders& leaders)
        : position_(position), leaders_(leaders) {
        leaders_.count = 0;
        floor_ = leaders_.floor();
    }

    // The lowest score that may still enter.
    float floor() const { return floor_; }

    // Item it with score s.
    [[gnu::always_inline]] void meet(std::uint64_t it, float s) {
        const std::uint64_t p = position_[it];
        if (!leaders_.admits(s, p)) return;
        leaders_.enter(it, s, p);
        floor_ = leaders_.floor();
    }
    // Scores s[k] of the items begin + k whose bit k is set in mask, but for the items
    // already met (marked, when given).
    [[gnu::always_inline]] void group(const float* s, std::size_t begin, std::uint64_t mask,
                                      const std::uint8_t* met = nullptr) {
        // The floor only rises, so a score may no longer reach it by the time it is looked at.
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t k = static_cast<std::size_t>(__builtin_ctzll(mask));
            if (met && met[begin + k]) continue;
            meet(begin + k, s[k]);
        }
    }
    const Leaders& leaders() const { return leaders_; }

private:
    const std::uint64_t* position_;
    Leaders& leaders_;
    float floor_;
};

}  // namespace

Leaders find_leaders(const CandidateList& list) {
    const float* score = list.scores_by_item();
    Leaders leaders;
    LeaderScan scan(list.positions_by_item(), leaders);
    const std::size_t n = list.items_tracked();
    for (std::size_t j = 0; j < n; j += group_items) {
        const std::size_t count = std::min(group_items, n - j);
        scan.group(score + j, j, reaching(score + j, count, scan.floor()));
    }
    return leaders;
}

namespace {

// The larger of a and b where b is never NaN: a NaN a is passed over.
[[gnu::always_inline]] inline Floats larger(Floats a, Floats b) { return a > b ? a : b; }

// The smallest of the tracked_leaders largest group bests when that many groups hold a score
// above the most negative finite float (so many distinct items reach it), else that float.
float group_bound(const float* group_best, std::size_t groups) {
    float top[tracked_leaders];  // the largest group bests, descending
    std::size_t count = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const float b = group_best[g];
        if (!(b > -FLT_MAX) || (count == tracked_leaders && !(b > top[tracked_leaders - 1])))
            continue;
        std::size_t i = count == tracked_leaders ? tracked_leaders - 1 : count++;
        for (; i > 0 && b > top[i - 1]; --i) top[i] = top[i - 1];
        top[i] = b;
    }
    return count == tracked_leaders ? top[tracked_leaders - 1] : -FLT_MAX;
}

}  // namespace

template <class T>
void add_row_and_rescore(CandidateList& list, std::int32_t* __restrict gain, Row<T> row,
                         const float* __restrict inv, std::size_t n, Leaders& leaders) {
    constexpr std::size_t per_chunk = group_entries<T>;
    static_assert(group_items % per_chunk == 0);
    gain = static_cast<std::int32_t*>(__builtin_assume_aligned(gain, 16));
    inv = static_cast<const float*>(__builtin_assume_aligned(inv, 16));
    float* __restrict score = static_cast<float*>(__builtin_assume_aligned(list.scores_by_item(), 16));
    float* __restrict group_best = list.group_bests();
    const T* const rows[1] = {row.entries};
    // Gains and scores, with the best score of each group (not a number taken as -infinity).
    const auto full = [&](std::size_t j) __attribute__((always_inline)) {
        Floats lane_best = Floats{} - INFINITY;
#pragma clang loop unroll(full)
        for (std::size_t chunk = 0; chunk < group_items / per_chunk; ++chunk) {
            const std::size_t c = j + chunk * per_chunk;
            Ints r[lane_entries<T>];
            widen_group(row.entries + c, r);
            for (std::size_t v = 0; v < lane_entries<T>; ++v) {
                const std::size_t k = c + v * vector_lanes;
                store(gain + k, load<Words>(gain + k) + reinterpret_cast<const Words&>(r[v]));
                const Floats added = __builtin_convertvector(r[v], Floats) * load<Floats>(inv + k);
                const Floats s = load<Floats>(score + k) + added;
                store(score + k, s);
                lane_best = larger(s, lane_best);
            }
        }
        float best = lane_best[0];
        for (std::size_t v = 1; v < vector_lanes; ++v)
            best = lane_best[v] > best ? lane_best[v] : best;
        group_best[j / group_items] = best;
    };
    const auto tail = [&](std::size_t j, std::size_t count) __attribute__((always_inline)) {
        if (count == 0) return;
        float best = -INFINITY;
        for (std::size_t k = j; k < j + count; ++k) {
            gain[k] = wrapping_add(gain[k], row[k]);
            score[k] = score[k] + static_cast<float>(row[k]) * inv[k];
            if (score[k] > best) best = score[k];
        }
        group_best[j / group_items] = best;
    };
    over_units<group_items>(rows, n, full, tail);
    // The previous pass's items still listed are met first, about best first. Every leader
    // reaches the tenth-largest of their scores when ten of them are listed, else the bound
    // of the group bests: only groups whose best reaches the bound can hold a further
    // leader, and in them only the scores that reach it.
    std::uint64_t previous[tracked_leaders];
    const std::size_t previous_count = leaders.count;
    for (std::size_t k = 0; k < tracked_leaders; ++k)
        previous[k] = leaders.item[k];  // a fixed copy
    LeaderScan scan(list.positions_by_item(), leaders);
    std::uint8_t* met = list.marks();
    for (std::size_t k = 0; k < previous_count; ++k) {
        const std::uint64_t item = previous[k];
        if (!(score[item] > -FLT_MAX)) continue;  // no longer listed
        scan.meet(item, score[item]);
        met[item] = 1;
    }
    const std::size_t groups = (n + group_items - 1) / group_items;
    const float bound = scan.leaders().count >= leader_ranks
                            ? scan.leaders().score[leader_ranks - 1]
                            : group_bound(group_best, groups);
    for (std::size_t gs = 0; gs < groups; gs += 64) {
        for (std::uint64_t reached = reaching(group_best + gs, std::min<std::size_t>(64, groups - gs), bound);
             reached != 0; reached &= reached - 1) {
            const std::size_t j =
                (gs + static_cast<std::size_t>(__builtin_ctzll(reached))) * group_items;
            scan.group(score + j, j, reaching(score + j, std::min(group_items, n - j), bound), met);
        }
    }
    for (std::size_t k = 0; k < previous_count; ++k) met[previous[k]] = 0;
}

template void add_row_and_rescore(CandidateList&, std::int32_t*, Row<std::int8_t>, const float*,
                                  std::size_t, Leaders&);
template void add_row_and_rescore(CandidateList&, std::int32_t*, Row<std::int16_t>, const float*,
                                  std::size_t, Leaders&);
template void add_row_and_rescore(CandidateList&, std::int32_t*, Row<std::int32_t>, const float*,
                                  std::size_t, Leaders&);

}  // namespace kaz_algorithms::knapsack::native_knapsack
