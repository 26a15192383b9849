#pragma once
// The all-items gain-table updates, over raw pointers so that they vectorise. Sums wrap in
// 32 bits, so they are done in unsigned arithmetic.
#include <cstddef>
#include <cstdint>

#include "kaz_plugin.h"

namespace kaz_algorithms::knapsack::native_knapsack {

inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// gain[j] += row[j] for j < n.
inline void add_row(std::int32_t* __restrict gain, const std::int32_t* __restrict row,
                    std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) gain[j] = wrapping_add(gain[j], row[j]);
}

// gain[j] += enter[j] - leave[j] for j < n.
inline void add_row_difference(std::int32_t* __restrict gain,
                               const std::int32_t* __restrict enter,
                               const std::int32_t* __restrict leave, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) gain[j] = wrapping_add(gain[j], wrapping_sub(enter[j], leave[j]));
}

// gain[i] += rows[i][u] for i < n: column u, for a matrix that is not symmetric.
inline void add_column(std::int32_t* __restrict gain, const KazI32List* rows, std::size_t u,
                       std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) gain[i] = wrapping_add(gain[i], rows[i].ptr[u]);
}

// gain[i] += rows[i][u] - rows[i][s] for i < n.
inline void add_column_difference(std::int32_t* __restrict gain, const KazI32List* rows,
                                  std::size_t u, std::size_t s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        gain[i] = wrapping_add(gain[i], wrapping_sub(rows[i].ptr[u], rows[i].ptr[s]));
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
