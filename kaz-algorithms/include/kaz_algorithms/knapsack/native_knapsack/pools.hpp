#pragma once
// The local search's state, the selected and unselected pools with the gain table and the
// totals, and the only moves that change it.
#include <cstddef>
#include <cstdint>

#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/instance.hpp"
#include "kaz_rt/slice.hpp"
#include "kaz_rt/vec.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

struct Pools {
    kaz_rt::Vec<std::uint64_t> selected;     // the round's selection, in move order
    kaz_rt::Vec<std::uint64_t>& unselected;  // every other item, lightest first
    GainTable& gain;         // value change of adding (or own share of) item i
    std::uint32_t total_weight;
    std::int32_t total_value;
};

// Sorts the selection into descending index order and fills the unselected pool with
// every other item in ascending weight order (equal weights by ascending index).
void build_pools(Pools& pools, const Instance& inst);

// Where an item of weight w goes in a list sorted by weight: before the last entry of
// equal weight, else before the first heavier one, else at the end.
std::size_t weight_search(const kaz_rt::Vec<std::uint64_t>& list,
                          kaz_rt::Slice<std::uint32_t> weights, std::uint32_t w);

// Moves unselected[p] to the end of the selection.
void add_move(Pools& pools, const Instance& inst, std::size_t p);

// unselected[p] takes the place of selected[q], which returns to the unselected pool.
void swap_move(Pools& pools, const Instance& inst, std::size_t p, std::size_t q);

}  // namespace kaz_algorithms::knapsack::native_knapsack
