#include "kaz_algorithms/knapsack/native_knapsack/local_search.hpp"

#include <emmintrin.h>

#include <algorithm>

#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"
#include "random_streams/samplers.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// Weights below this many get a table of how far the walks of items of each weight go.
constexpr std::uint32_t fitting_table_weights = 4096;

// How far the walk for selected item s goes: the unselected items no heavier than cap, a
// prefix since they are lightest first.
std::size_t fitting_prefix(const Pools& pools, const std::uint32_t* weights, std::uint32_t cap) {
    const std::uint64_t* unselected = pools.unselected.data();
    return static_cast<std::size_t>(
        std::partition_point(unselected, unselected + pools.unselected.len(),
                             [=](std::uint64_t u) { return weights[u] <= cap; }) -
        unselected);
}

// The swap scan; entries_with(s) gives the reader u -> entry [u][s]. Stops at the cap.
// Items are below n, which bounds weights, gains and the guarded rows (the construction
// checked every item's weight and gain), so the walk reads them unchecked.
template <class EntriesWith>
void scan_swaps_with(const Pools& pools, const Instance& inst, kaz_rt::Vec<SwapCandidate>& swaps,
                     EntriesWith entries_with) {
    const std::uint32_t slack = inst.max_weight - pools.total_weight;
    const std::uint64_t* unselected = pools.unselected.data();
    const std::int32_t* gain = pools.gain.data();
    for (std::size_t q = 0; q < pools.selected.len(); ++q) {
        const std::uint64_t s = pools.selected[q];
        const std::uint32_t cap = inst.weights[s] + slack;
        const std::int32_t gain_s = pools.gain[s];
        const auto entry_us = entries_with(s);
        const std::size_t fitting = fitting_prefix(pools, inst.weights.ptr, cap);
        for (std::size_t p = 0; p < fitting; ++p) {
            const std::uint64_t u = unselected[p];
            const std::int32_t delta = wrapping_sub(wrapping_sub(gain[u], gain_s), entry_us(u));
            if (delta >= 1) {
                swaps.push({p, q});
                if (swaps.len() == max_swap_candidates) return;
            }
        }
    }
}

// The same scan for a symmetric matrix whose gains stay small, so that delta = gain[u] -
// gain[s] - entry never wraps: delta >= 1 needs gain[u] > gain[s] + the lowest entry. A
// selected item whose walk holds no such gain is passed over at once, and in the other walks
// only such gains are looked at, four at a time.
template <class Rows>
void scan_swaps_bounded(const Pools& pools, const Instance& inst, Scans& scans, const Rows& rows) {
    const std::uint64_t* unselected = pools.unselected.data();
    const std::size_t m = pools.unselected.len();
    const std::int32_t* gain = pools.gain.data();
    scans.gains.clear();
    scans.best_gains.clear();
    std::int32_t best = INT32_MIN;
    for (std::size_t p = 0; p < m; ++p) {
        const std::int32_t g = gain[unselected[p]];
        best = g > best ? g : best;
        scans.gains.push(g);
        scans.best_gains.push(best);
    }
    if (m == 0) return;
    const std::int32_t* gains = scans.gains.data();
    const std::uint32_t* weights = inst.weights.ptr;
    const std::uint32_t slack = inst.max_weight - pools.total_weight;
    const std::uint32_t heaviest = weights[unselected[m - 1]];
    // How far the walk of a selected item goes, as a function of the item's weight.
    const auto fitting_of = [&](std::uint32_t w) {
        const std::uint32_t cap = w + slack;  // wraps like the plain scan's
        return cap >= heaviest ? m : fitting_prefix(pools, weights, cap);
    };
    // For weights up to the heaviest unselected one, when that is light enough for a
    // table: the walk's length and the best gain on it. Caps rise with the weight until
    // they wrap, so one pointer finds the lengths. The entry at `top` sends every heavier
    // weight (every weight, without a table) the long way.
    const std::uint32_t top = heaviest < fitting_table_weights ? heaviest + 1 : 0;
    scans.fitting.clear();
    scans.best_fitting.clear();
    std::size_t lighter = 0;  // unselected items no heavier than the last cap
    for (std::uint32_t w = 0; w < top; ++w) {
        const std::uint32_t cap = w + slack;
        std::size_t f = m;
        if (cap < heaviest && cap >= w) {
            while (lighter < m && weights[unselected[lighter]] <= cap) ++lighter;
            f = lighter;
        } else if (cap < heaviest) {
            f = fitting_prefix(pools, weights, cap);
        }
        scans.fitting.push(f);
        scans.best_fitting.push(f == 0 ? INT32_MIN : scans.best_gains.data()[f - 1]);
    }
    scans.fitting.push(m);
    scans.best_fitting.push(INT32_MAX);
    const std::int32_t lowest = inst.matrix.lowest();
    const std::uint64_t* selected = pools.selected.data();
    for (std::size_t q = 0; q < pools.selected.len(); ++q) {
        const std::uint64_t s = selected[q];  // below n, as every item is
        const std::int32_t gain_s = gain[s];
        const std::int32_t needed = gain_s + lowest;  // gain[u] must be above it
        const std::uint32_t w = weights[s];
        const std::uint32_t at = w < top ? w : top;
        if (scans.best_fitting.data()[at] <= needed) continue;
        const std::size_t fitting = at < top ? scans.fitting.data()[at] : fitting_of(w);
        if (at == top && (fitting == 0 || scans.best_gains.data()[fitting - 1] <= needed)) continue;
        const auto row = rows.row(s);
        const auto look_at = [&](std::size_t p) {
            const std::int32_t delta = gains[p] - gain_s - row[unselected[p]];
            if (delta < 1) return false;
            scans.swaps.push({p, q});
            return scans.swaps.len() == max_swap_candidates;
        };
        const __m128i above = _mm_set1_epi32(needed);
        std::size_t p = 0;
        for (; p + 4 <= fitting; p += 4) {
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gains + p));
            for (int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(g, above)));
                 mask != 0; mask &= mask - 1)
                if (look_at(p + static_cast<std::size_t>(__builtin_ctz(mask)))) return;
        }
        for (; p < fitting; ++p)
            if (gains[p] > needed && look_at(p)) return;
    }
}

}  // namespace

Scans Scans::with_room(std::size_t n) {
    return {kaz_rt::Vec<std::uint64_t>::with_capacity(100),
            kaz_rt::Vec<SwapCandidate>::with_capacity(200),
            kaz_rt::Vec<std::int32_t>::with_capacity(n), kaz_rt::Vec<std::int32_t>::with_capacity(n),
            kaz_rt::Vec<std::uint64_t>{}, kaz_rt::Vec<std::int32_t>{}};
}

bool scan_adds(const Pools& pools, const Instance& inst, kaz_rt::Vec<std::uint64_t>& adds) {
    const std::uint32_t total_weight = pools.total_weight;
    const std::int32_t total_value = pools.total_value;
    if (!(inst.max_weight > total_weight) || pools.unselected.empty()) return false;
    adds.clear();
    for (std::size_t p = 0; p < pools.unselected.len(); ++p) {
        const std::uint64_t u = pools.unselected.data()[p];
        // Lightest first: once one item does not fit, none after it does.
        if (inst.weights[u] + total_weight > inst.max_weight) break;
        if (wrapping_add(total_value, pools.gain[u]) > total_value) adds.push(p);
    }
    return true;
}

void scan_swaps(const Pools& pools, const Instance& inst, Scans& scans) {
    scans.swaps.clear();
    // Items are below n, so the guarded rows serve unchecked. Entry [u][s] of a symmetric
    // matrix is entry [s][u]: one row for the whole walk of s instead of a row per item.
    inst.matrix.visit([&](const auto& rows) {
        if (inst.symmetric && inst.small_gains)
            scan_swaps_bounded(pools, inst, scans, rows);
        else if (inst.symmetric)
            scan_swaps_with(pools, inst, scans.swaps, [&rows](std::uint64_t s) {
                return [row = rows.row(s)](std::uint64_t u) -> std::int32_t { return row[u]; };
            });
        else
            scan_swaps_with(pools, inst, scans.swaps, [&rows](std::uint64_t s) {
                return [&rows, s](std::uint64_t u) -> std::int32_t { return rows.row(u)[s]; };
            });
    });
}

bool improve_once(Pools& pools, const Instance& inst, random_streams::ChaCha12Stream& rng,
                  Scans& scans) {
    if (scan_adds(pools, inst, scans.adds) && !scans.adds.empty()) {
        add_move(pools, inst, scans.adds[random_streams::uniform_index(rng, scans.adds.len())]);
        return true;
    }
    scan_swaps(pools, inst, scans);
    if (scans.swaps.empty()) return false;
    const SwapCandidate pick = scans.swaps[random_streams::uniform_index(rng, scans.swaps.len())];
    swap_move(pools, inst, pick.unselected_at, pick.selected_at);
    return true;
}

std::optional<ScoredSelection> local_search(Pools& pools, const Instance& inst,
                                            random_streams::ChaCha12Stream& rng) {
    build_pools(pools, inst);
    Scans scans = Scans::with_room(inst.n);
    for (std::uint32_t moves = 0; moves < max_moves; ++moves)
        if (!improve_once(pools, inst, rng, scans)) break;
    if (pools.selected.empty()) return std::nullopt;
    return ScoredSelection{std::move(pools.selected), pools.total_value};
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
