#pragma once
// The solver's view of a Challenge: the host's lists behind bounds-checked slices, checked
// once so that the all-items passes may read the interaction matrix without checks, and the
// matrix's copy that those passes read.
#include <cstddef>
#include <cstdint>

#include "kaz_algorithms/knapsack/native_knapsack/interaction_rows.hpp"
#include "kaz_plugin.h"
#include "kaz_rt/slice.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

struct Instance {
    kaz_rt::Slice<std::uint32_t> weights;
    kaz_rt::Slice<std::uint32_t> values;
    kaz_rt::Slice<KazI32List> rows;  // interaction_values
    std::size_t n = 0;               // num_items
    std::uint32_t max_weight = 0;
    InteractionRows matrix;          // the leading n x n block of rows
    // Entry [i][j] equals entry [j][i] for all i, j < n: a column may then be read as a row.
    // As the matrix found it; clearing it makes the moves read columns all the same.
    bool symmetric = false;
    // Every gain-table entry, a value plus entries of any set of rows, stays within 2^29 of
    // 0, so that a difference of two gains and an entry never wraps.
    bool small_gains = false;

    // Entry [i][j] with both reads checked.
    std::int32_t interaction(std::size_t i, std::size_t j) const {
        const KazI32List& r = rows[i];
        return kaz_rt::Slice<std::int32_t>{r.ptr, static_cast<std::size_t>(r.len)}[j];
    }
};

// Reads the challenge and copies its matrix (interaction_rows.hpp). Panics with the index
// message when values has fewer than num_items entries, or interaction_values fewer than
// num_items rows or a row fewer than num_items entries, naming the index num_items - 1 that
// the gain updates would read. Longer lists are only read up to num_items. Weights are not
// checked here: every read of them is.
Instance view_instance(const KazChallenge& challenge,
                       EntryWidth narrowest = EntryWidth::Int8);

}  // namespace kaz_algorithms::knapsack::native_knapsack
