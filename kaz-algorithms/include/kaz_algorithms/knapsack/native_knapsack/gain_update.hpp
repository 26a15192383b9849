#pragma once
// The all-items gain-table updates, over raw pointers so that they vectorise. Sums wrap in
// 32 bits, so they are done in unsigned arithmetic. Rows come in any of the matrix's entry
// types (interaction_rows.hpp). A row is a fresh read from memory or the last-level cache
// each time: the passes prefetch ahead, which a new row's stream otherwise lacks while the
// hardware prefetcher warms up.
#include <cstddef>
#include <cstdint>

namespace kaz_algorithms::knapsack::native_knapsack {

inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

inline constexpr std::size_t kEntriesPerLine = 16;   // 64-byte cache lines of int32
inline constexpr std::size_t kPrefetchBytes = 2048;  // how far ahead in a row

// Runs unit(j, count) over [0, n) in units of Unit entries and a tail, prefetching each row
// kPrefetchBytes ahead, once per cache line of the row. Both it and the unit bodies are
// forced inline: an out-of-line call per unit would cost more than the unit's work.
template <std::size_t Unit, class T, std::size_t Rows, class Body>
[[gnu::always_inline]] inline void over_units(const T* const (&rows)[Rows], std::size_t n,
                                              Body unit) {
    constexpr std::size_t per_row_line = 64 / sizeof(T);
    constexpr std::size_t ahead = kPrefetchBytes / sizeof(T);
    static_assert(per_row_line % Unit == 0 || Unit % per_row_line == 0);
    for (std::size_t j = 0; j < ahead && j < n; j += per_row_line)
        for (const T* row : rows) __builtin_prefetch(row + j);
    std::size_t j = 0;
    for (; j + Unit <= n; j += Unit) {
        if (j % per_row_line == 0 && j + ahead < n)
            for (std::size_t k = 0; k < Unit; k += per_row_line)
                for (const T* row : rows) __builtin_prefetch(row + j + ahead + k);
        unit(j, Unit);
    }
    unit(j, n - j);
}

// gain[j] += row[j] for j < n.
template <class T>
[[gnu::always_inline]] inline void add_row(std::int32_t* __restrict gain,
                                           const T* __restrict row, std::size_t n) {
    const T* const rows[1] = {row};
    over_units<kEntriesPerLine>(rows, n, [=](std::size_t j, std::size_t count) __attribute__((always_inline)) {
        for (std::size_t k = j; k < j + count; ++k) gain[k] = wrapping_add(gain[k], row[k]);
    });
}

// gain[j] += enter[j] - leave[j] for j < n.
template <class T>
[[gnu::always_inline]] inline void add_row_difference(std::int32_t* __restrict gain,
                                                      const T* __restrict enter,
                                                      const T* __restrict leave, std::size_t n) {
    const T* const rows[2] = {enter, leave};
    over_units<kEntriesPerLine>(rows, n, [=](std::size_t j, std::size_t count) __attribute__((always_inline)) {
        for (std::size_t k = j; k < j + count; ++k)
            gain[k] = wrapping_add(gain[k], wrapping_sub(enter[k], leave[k]));
    });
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
