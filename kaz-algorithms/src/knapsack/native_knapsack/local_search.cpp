#include "kaz_algorithms/knapsack/native_knapsack/local_search.hpp"

#include <algorithm>

#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"
#include "random_streams/samplers.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// The swap scan; entries_with(s) gives the reader u -> entry [u][s]. Stops at the cap.
// Items are below n, which bounds weights, gains and the guarded rows (the construction
// checked every item's weight and gain), so the walk reads them unchecked.
template <class EntriesWith>
void scan_swaps_with(const Pools& pools, const Instance& inst, kaz_rt::Vec<SwapCandidate>& swaps,
                     EntriesWith entries_with) {
    const std::uint32_t slack = inst.max_weight - pools.total_weight;
    const std::uint64_t* unselected = pools.unselected.data();
    const std::uint64_t* const unselected_end = unselected + pools.unselected.len();
    const std::uint32_t* weights = inst.weights.ptr;
    const std::int32_t* gain = pools.gain.data();
    for (std::size_t q = 0; q < pools.selected.len(); ++q) {
        const std::uint64_t s = pools.selected[q];
        const std::uint32_t cap = inst.weights[s] + slack;
        const std::int32_t gain_s = pools.gain[s];
        const auto entry_us = entries_with(s);
        // Lightest first: the walk for s ends at the first item heavier than cap.
        const std::size_t fitting = static_cast<std::size_t>(
            std::partition_point(unselected, unselected_end,
                                 [=](std::uint64_t u) { return weights[u] <= cap; }) -
            unselected);
        for (std::size_t p = 0; p < fitting; ++p) {
            const std::uint64_t u = unselected[p];
            const std::int32_t delta = wrapping_sub(wrapping_sub(gain[u], gain_s), entry_us(u));
            if (delta >= 1) {
                swaps.push({p, q});
                if (swaps.len() == kMaxSwapCandidates) return;
            }
        }
    }
}

}  // namespace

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

void scan_swaps(const Pools& pools, const Instance& inst, kaz_rt::Vec<SwapCandidate>& swaps) {
    swaps.clear();
    // Items are below n, so the guarded rows serve unchecked. Entry [u][s] of a symmetric
    // matrix is entry [s][u]: one row for the whole walk of s instead of a row per item.
    inst.matrix.visit([&](const auto& rows) {
        if (inst.symmetric)
            scan_swaps_with(pools, inst, swaps, [&rows](std::uint64_t s) {
                return [row = rows.row(s)](std::uint64_t u) -> std::int32_t { return row[u]; };
            });
        else
            scan_swaps_with(pools, inst, swaps, [&rows](std::uint64_t s) {
                return [&rows, s](std::uint64_t u) -> std::int32_t { return rows.row(u)[s]; };
            });
    });
}

bool improve_once(Pools& pools, const Instance& inst, random_streams::ChaCha12Stream& rng,
                  kaz_rt::Vec<std::uint64_t>& adds, kaz_rt::Vec<SwapCandidate>& swaps) {
    if (scan_adds(pools, inst, adds) && !adds.empty()) {
        add_move(pools, inst, adds[random_streams::uniform_index(rng, adds.len())]);
        return true;
    }
    scan_swaps(pools, inst, swaps);
    if (swaps.empty()) return false;
    const SwapCandidate pick = swaps[random_streams::uniform_index(rng, swaps.len())];
    swap_move(pools, inst, pick.unselected_at, pick.selected_at);
    return true;
}

std::optional<ScoredSelection> local_search(Pools& pools, const Instance& inst,
                                            random_streams::ChaCha12Stream& rng) {
    build_pools(pools, inst);
    auto adds = kaz_rt::Vec<std::uint64_t>::with_capacity(100);
    auto swaps = kaz_rt::Vec<SwapCandidate>::with_capacity(200);
    for (std::uint32_t moves = 0; moves < kMaxMoves; ++moves)
        if (!improve_once(pools, inst, rng, adds, swaps)) break;
    if (pools.selected.empty()) return std::nullopt;
    return ScoredSelection{std::move(pools.selected), pools.total_value};
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
