/*
 * Keeps the state of the local search consistent: the selected and unselected items, the gain of
 * each item, and the total weight and value. build_pools puts both lists in order once per round,
 * then add_move and swap_move each apply one change to lists, gains and totals together. The
 * unselected list has to stay sorted by weight, because the scans stop at the first item that is
 * too heavy and weight_search bisects it.
 */
#include "kaz_algorithms/knapsack/native_knapsack/pools.hpp"

#include <algorithm>

#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// Weights below this many are put in order by counting.
constexpr std::uint32_t counted_weights = 4096;

}  // namespace

void build_pools(Pools& pools, const Instance& inst) {
    const std::size_t n = inst.n;
    kaz_rt::Vec<std::uint64_t>& selected = pools.selected;
    kaz_rt::Vec<std::uint64_t>& unselected = pools.unselected;
    // The selection's items are distinct and below n: marked by item, they come back in
    // descending order, and every other item is unselected.
    auto chosen = kaz_rt::Vec<std::uint8_t>::with_capacity(n);
    for (std::size_t i = 0; i < n; ++i) chosen.push(0);
    for (std::uint64_t s : selected) chosen[s] = 1;
    selected.clear();
    for (std::size_t i = n; i-- > 0;)
        if (chosen.data()[i]) selected.push(i);
    unselected.clear();
    unselected.reserve(n - selected.len());
    std::uint32_t heaviest = 0;
    for (std::size_t i = 0; i < n; ++i) heaviest = std::max(heaviest, inst.weights[i]);
    if (heaviest < counted_weights) {
        // Ascending weight, ties by ascending index: items placed by weight in index order.
        auto start = kaz_rt::Vec<std::uint64_t>::with_capacity(heaviest + 2);
        for (std::uint32_t w = 0; w < heaviest + 2; ++w) start.push(0);
        // Counts go one place up, at weight + 1, so that the running sum below turns start[w] into
        // the first slot for weight w. This is why the table has heaviest + 2 entries.
        for (std::size_t i = 0; i < n; ++i)
            if (!chosen.data()[i]) ++start.data()[inst.weights.ptr[i] + 1];
        for (std::uint32_t w = 0; w <= heaviest; ++w) start.data()[w + 1] += start.data()[w];
        // Fills the list to its final length, since the next loop writes slots out of order.
        for (std::size_t k = selected.len(); k < n; ++k) unselected.push(0);
        // Items 0, 1, 2 with weights 3, 1, 3, all unselected, give start[1] = 0 and start[3] = 1:
        // item 0 takes slot 1, item 1 slot 0, item 2 slot 2.
        for (std::size_t i = 0; i < n; ++i)
            if (!chosen.data()[i]) unselected.data()[start.data()[inst.weights.ptr[i]]++] = i;
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!chosen.data()[i]) unselected.push(i);
    // The index breaks ties, so the order does not depend on the sorting algorithm.
    const kaz_rt::Slice<std::uint32_t> weights = inst.weights;
    std::sort(unselected.begin(), unselected.end(), [weights](std::uint64_t a, std::uint64_t b) {
        const std::uint32_t wa = weights[a], wb = weights[b];
        return wa < wb || (wa == wb && a < b);
    });
}

// Position at which an item of weight w can be inserted with the list still sorted. Among equal
// weights it is the place of the last one: for weights 2, 5, 5, 9, w = 5 gives 2 and w = 6 gives
// 3. Ties therefore need not stay in index order after a swap.
std::size_t weight_search(const kaz_rt::Vec<std::uint64_t>& list,
                          kaz_rt::Slice<std::uint32_t> weights, std::uint32_t w) {
    const std::size_t m = list.len();
    if (m == 0) return 0;
    std::size_t base = 0, size = m;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (weights[list[mid]] <= w) base = mid;
        size -= half;
    }
    return weights[list[base]] < w ? base + 1 : base;
}

// Does not check the capacity; the caller passes a position that scan_adds found to fit.
void add_move(Pools& pools, const Instance& inst, std::size_t p) {
    const std::uint64_t u = pools.unselected.remove(p);
    pools.selected.push(u);
    pools.total_weight += inst.weights[u];
    const std::int32_t delta = pools.gain[u];
    inst.matrix.visit([&](const auto& rows) {
        if (inst.symmetric)
            add_row(pools.gain.data(), rows.row(u), inst.n);
        else
            add_column(pools.gain.data(), rows, u, inst.n);
    });
    pools.total_value = wrapping_add(pools.total_value, delta);
}

void swap_move(Pools& pools, const Instance& inst, std::size_t p, std::size_t q) {
    // Both items are read first, because p and q refer to the lists before any change.
    const std::uint64_t u = pools.unselected[p];
    const std::uint64_t s = pools.selected[q];
    pools.selected.swap_remove(q);
    pools.selected.push(u);
    pools.unselected.remove(p);
    const std::uint32_t ws = inst.weights[s];
    // Searched only after u has left the list, so the position matches the list s goes into.
    pools.unselected.insert(weight_search(pools.unselected, inst.weights, ws), s);
    // gain[u] still counts the interaction with s, which is leaving, so it is taken off: gains 30
    // and 12 with interaction 5 give 30 - 12 - 5 = 13. The gains must not be updated before this.
    const std::int32_t delta =
        wrapping_sub(wrapping_sub(pools.gain[u], pools.gain[s]), inst.interaction(u, s));
    pools.total_weight = pools.total_weight + inst.weights[u] - ws;
    inst.matrix.visit([&](const auto& rows) {
        if (inst.symmetric)
            add_row_difference(pools.gain.data(), rows.row(u), rows.row(s), inst.n);
        else
            add_column_difference(pools.gain.data(), rows, u, s, inst.n);
    });
    pools.total_value = wrapping_add(pools.total_value, delta);
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
