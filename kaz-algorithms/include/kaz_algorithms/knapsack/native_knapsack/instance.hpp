#pragma once
// The solver's view of a Challenge: the host's lists behind bounds-checked slices, checked
// once so that the all-items passes may read the interaction matrix without checks.
#include <cstddef>
#include <cstdint>

#include "kaz_plugin.h"
#include "kaz_rt/slice.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

struct Instance {
    kaz_rt::Slice<std::uint32_t> weights;
    kaz_rt::Slice<std::uint32_t> values;
    kaz_rt::Slice<KazI32List> rows;  // interaction_values
    std::size_t n = 0;               // num_items
    std::uint32_t max_weight = 0;
    // Entry [i][j] equals entry [j][i] for all i, j < n: a column may then be read as a row.
    bool symmetric = false;

    // Row i; the first n entries exist (checked by view_instance).
    const std::int32_t* row(std::size_t i) const { return rows.ptr[i].ptr; }
    // Entry [i][j] with both reads checked.
    std::int32_t interaction(std::size_t i, std::size_t j) const {
        const KazI32List& r = rows[i];
        return kaz_rt::Slice<std::int32_t>{r.ptr, static_cast<std::size_t>(r.len)}[j];
    }
};

// Reads the challenge. Panics with the index message when values has fewer than num_items
// entries, or interaction_values fewer than num_items rows or a row fewer than num_items
// entries, naming the index num_items - 1 that the gain updates would read. Longer lists
// are only read up to num_items. Weights are not checked here: every read of them is.
Instance view_instance(const KazChallenge& challenge);

// True when the leading n x n block of rows is symmetric. Rows must hold n entries.
bool is_symmetric(const KazI32List* rows, std::size_t n);

}  // namespace kaz_algorithms::knapsack::native_knapsack
