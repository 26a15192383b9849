#pragma once
// The all-items gain-table updates, over raw pointers and 16 bytes of a row at a time. Sums
// wrap in 32 bits, so they are done in unsigned arithmetic. Rows come in any of the matrix's entry
// types (interaction_rows.hpp). A row is a fresh read from memory or the last-level cache
// each time: the passes prefetch ahead, which a new row's stream otherwise lacks while the
// hardware prefetcher warms up.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kaz_algorithms/knapsack/native_knapsack/interaction_rows.hpp"
#include "kaz_rt/vec.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

// The gain table: one entry per entry of values, on 64-byte lines, so that the passes read
// it with aligned vector operands.
using GainTable = kaz_rt::Vec<std::int32_t, 64>;

inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// How far ahead in a row, and so how many lines are asked for at a row's start: more at once
// stall on the first level's few outstanding misses.
inline constexpr std::size_t prefetch_bytes = 1024;

// Asks for the first prefetch_bytes of a row of n entries.
template <class T>
[[gnu::always_inline]] inline void prefetch_row_start(const T* row, std::size_t n) {
    for (std::size_t j = 0; j < prefetch_bytes / sizeof(T) && j < n; j += 64 / sizeof(T))
        __builtin_prefetch(row + j);
}

// Asks for the line `bytes` past p, which may lie beyond the row: a prefetch never faults,
// and the address is formed as a number.
[[gnu::always_inline]] inline void prefetch_past(const void* p, std::size_t bytes) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + bytes));
}

// Runs full(j) over [0, n) in units of Unit entries, then tail(j, n - j) on the rest (which
// may be empty), prefetching each row prefetch_bytes ahead, once per cache line of the row.
// Both it and the bodies are forced inline: an out-of-line call per unit would cost more than
// the unit's work, and in metered code every branch of the loop adds to each unit's charge.
template <std::size_t Unit, class T, std::size_t Rows, class Full, class Tail>
[[gnu::always_inline]] inline void over_units(const T* const (&rows)[Rows], std::size_t n, Full full,
                                              Tail tail) {
    constexpr std::size_t per_row_line = 64 / sizeof(T);
    static_assert(per_row_line % Unit == 0 || Unit % per_row_line == 0);
    for (const T* row : rows) prefetch_row_start(row, n);
    std::size_t j = 0;
    for (; j + Unit <= n; j += Unit) {
        if constexpr (Unit >= per_row_line) {
            for (std::size_t k = 0; k < Unit; k += per_row_line)
                for (const T* row : rows) prefetch_past(row + j + k, prefetch_bytes);
        } else if (j % per_row_line == 0) {
            for (const T* row : rows) prefetch_past(row + j, prefetch_bytes);
        }
        full(j);
    }
    tail(j, n - j);
}

// gain[j] += the sum over the rows of sign * row[j], for j < n, 16 bytes of each row at a
// time. gain starts on 16 bytes, as a GainTable does.
template <class T, std::size_t Rows>
[[gnu::always_inline]] inline void add_rows(std::int32_t* __restrict gain, const Row<T> (&rows)[Rows],
                                            const int (&sign)[Rows], std::size_t n) {
    using Words = std::uint32_t __attribute__((vector_size(16)));
    gain = static_cast<std::int32_t*>(__builtin_assume_aligned(gain, 16));
    const T* entries[Rows];
    for (std::size_t r = 0; r < Rows; ++r) entries[r] = rows[r].entries;
    const auto full = [&](std::size_t j) __attribute__((always_inline)) {
        for (std::size_t v = 0; v < lane_entries<T>; ++v) {
            Words g;
            std::memcpy(&g, gain + j + 4 * v, sizeof g);
            for (std::size_t r = 0; r < Rows; ++r) {
                Ints e[lane_entries<T>];
                widen_group(entries[r] + j, e);
                const Words w = reinterpret_cast<const Words&>(e[v]);
                g = sign[r] > 0 ? g + w : g - w;
            }
            std::memcpy(gain + j + 4 * v, &g, sizeof g);
        }
    };
    const auto tail = [&](std::size_t j, std::size_t count) __attribute__((always_inline)) {
        for (std::size_t k = j; k < j + count; ++k)
            for (std::size_t r = 0; r < Rows; ++r)
                gain[k] = sign[r] > 0 ? wrapping_add(gain[k], rows[r][k]) : wrapping_sub(gain[k], rows[r][k]);
    };
    over_units<group_entries<T>>(entries, n, full, tail);
}

// gain[j] += row[j] for j < n (gain on 16 bytes).
template <class T>
[[gnu::always_inline]] inline void add_row(std::int32_t* __restrict gain, Row<T> row, std::size_t n) {
    const Row<T> rows[1] = {row};
    add_rows(gain, rows, {1}, n);
}

// gain[j] += enter[j] - leave[j] for j < n (gain on 16 bytes).
template <class T>
[[gnu::always_inline]] inline void add_row_difference(std::int32_t* __restrict gain, Row<T> enter,
                                                      Row<T> leave, std::size_t n) {
    const Row<T> rows[2] = {enter, leave};
    add_rows(gain, rows, {1, -1}, n);
}

// gain[i] += rows.row(i)[u] for i < n: column u, for a matrix that is not symmetric.
template <class Rows>
void add_column(std::int32_t* __restrict gain, const Rows& rows, std::size_t u, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) gain[i] = wrapping_add(gain[i], rows.row(i)[u]);
}

// gain[i] += rows.row(i)[u] - rows.row(i)[s] for i < n.
template <class Rows>
void add_column_difference(std::int32_t* __restrict gain, const Rows& rows, std::size_t u,
                           std::size_t s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        gain[i] = wrapping_add(gain[i], wrapping_sub(rows.row(i)[u], rows.row(i)[s]));
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
