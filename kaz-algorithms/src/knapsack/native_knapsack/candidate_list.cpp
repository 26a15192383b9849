#include "kaz_algorithms/knapsack/native_knapsack/candidate_list.hpp"

#include <algorithm>
#include <cstring>

#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// Four lanes, for the pass's vector body (the sums wrap, so gains are added unsigned).
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
using Words = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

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

// Four entries of a row as 32-bit lanes.
template <class T>
[[gnu::always_inline]] inline Ints widen(const T* p) {
    using Narrow = T __attribute__((vector_size(kLanes * sizeof(T))));
    return __builtin_convertvector(load<Narrow>(p), Ints);
}

// Bit k set when s[k] reaches the threshold, for k below count (at most 32).
[[gnu::always_inline]] inline std::uint32_t reaching(const float* s, std::size_t count,
                                                     float threshold) {
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < count; ++k)
        mask |= static_cast<std::uint32_t>(s[k] >= threshold) << k;
    return mask;
}

// Meets the scores in item order and keeps the leaders. Scores come a line at a time with a
// mask of those worth looking at, which must include every score that may end up a leader.
class LeaderScan {
public:
    explicit LeaderScan(const std::uint64_t* position)
        : position_(position), floor_(leaders_.floor()) {}

    // The lowest score that may still enter.
    float floor() const { return floor_; }

    // Scores s[k] of the items begin + k whose bit k is set in mask.
    [[gnu::always_inline]] void line(const float* s, std::size_t begin, std::uint32_t mask) {
        // Lowest bit first: the scores are met in item order. The floor only rises, so a
        // score may no longer reach it by the time it is looked at.
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t k = static_cast<std::size_t>(__builtin_ctz(mask));
            const std::uint64_t p = position_[begin + k];
            if (!leaders_.admits(s[k], p)) continue;
            leaders_.enter(begin + k, s[k], p);
            floor_ = leaders_.floor();
        }
    }
    const Leaders& leaders() const { return leaders_; }

private:
    const std::uint64_t* position_;
    Leaders leaders_;
    float floor_;
};

}  // namespace

Leaders find_leaders(const CandidateList& list) {
    const float* score = list.scores_by_item();
    LeaderScan scan(list.positions_by_item());
    const std::size_t n = list.items_tracked();
    for (std::size_t j = 0; j < n; j += kEntriesPerLine) {
        const std::size_t count = std::min(kEntriesPerLine, n - j);
        scan.line(score + j, j, reaching(score + j, count, scan.floor()));
    }
    return scan.leaders();
}

namespace {

// The larger of a and b where b is never NaN: a NaN a is passed over.
[[gnu::always_inline]] inline Floats larger(Floats a, Floats b) {
    const Ints a_larger = a > b;
    return reinterpret_cast<Floats>((a_larger & reinterpret_cast<Ints>(a)) |
                                    (~a_larger & reinterpret_cast<Ints>(b)));
}

// A score every leader reaches: the tenth-largest line best when ten lines hold a score
// above the most negative finite float (ten distinct scores reach it), else that float.
float leader_bound(const float* line_best, std::size_t lines) {
    float top[kRanks];  // the largest line bests, descending
    std::size_t count = 0;
    for (std::size_t l = 0; l < lines; ++l) {
        const float b = line_best[l];
        if (!(b > -FLT_MAX) || (count == kRanks && !(b > top[kRanks - 1]))) continue;
        std::size_t i = count == kRanks ? kRanks - 1 : count++;
        for (; i > 0 && b > top[i - 1]; --i) top[i] = top[i - 1];
        top[i] = b;
    }
    return count == kRanks ? top[kRanks - 1] : -FLT_MAX;
}

}  // namespace

template <class T>
Leaders add_row_and_rescore(CandidateList& list, std::int32_t* __restrict gain,
                            const T* __restrict row, const float* __restrict inv, std::size_t n) {
    static_assert(kEntriesPerLine % kLanes == 0 && kEntriesPerLine <= 32);
    float* __restrict score = list.scores_by_item();
    float* __restrict line_best = list.line_bests();
    const T* const rows[1] = {row};
    // Gains and scores, with the best score of each line (not a number taken as -infinity).
    over_lines(rows, n, [&](std::size_t j, std::size_t count) __attribute__((always_inline)) {
        float best = -INFINITY;
        if (count < kEntriesPerLine) {
            for (std::size_t k = j; k < j + count; ++k) {
                gain[k] = wrapping_add(gain[k], row[k]);
                score[k] = score[k] + static_cast<float>(row[k]) * inv[k];
                if (score[k] > best) best = score[k];
            }
        } else {
            Floats lane_best = Floats{} - INFINITY;
            for (std::size_t v = 0; v < kEntriesPerLine / kLanes; ++v) {
                const std::size_t k = j + v * kLanes;
                const Ints r = widen(row + k);
                store(gain + k, load<Words>(gain + k) + reinterpret_cast<const Words&>(r));
                const Floats added = __builtin_convertvector(r, Floats) * load<Floats>(inv + k);
                const Floats s = load<Floats>(score + k) + added;
                store(score + k, s);
                lane_best = larger(s, lane_best);
            }
            for (std::size_t v = 0; v < kLanes; ++v)
                if (lane_best[v] > best) best = lane_best[v];
        }
        if (count != 0) line_best[j / kEntriesPerLine] = best;
    });
    // Only lines whose best reaches the bound can hold a leader, and in them only the scores
    // that reach it: the leaders of those scores are the leaders of the list.
    const std::size_t lines = (n + kEntriesPerLine - 1) / kEntriesPerLine;
    const float bound = leader_bound(line_best, lines);
    LeaderScan scan(list.positions_by_item());
    for (std::size_t l = 0; l < lines; ++l) {
        if (!(line_best[l] >= bound)) continue;
        const std::size_t j = l * kEntriesPerLine;
        scan.line(score + j, j, reaching(score + j, std::min(kEntriesPerLine, n - j), bound));
    }
    return scan.leaders();
}

template Leaders add_row_and_rescore(CandidateList&, std::int32_t*, const std::int8_t*, const float*,
                                     std::size_t);
template Leaders add_row_and_rescore(CandidateList&, std::int32_t*, const std::int16_t*,
                                     const float*, std::size_t);
template Leaders add_row_and_rescore(CandidateList&, std::int32_t*, const std::int32_t*,
                                     const float*, std::size_t);

}  // namespace kaz_algorithms::knapsack::native_knapsack
