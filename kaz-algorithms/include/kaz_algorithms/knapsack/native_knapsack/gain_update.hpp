#pragma once
// The all-items gain-table updates, over raw pointers so that they vectorise. Sums wrap in
// 32 bits, so they are done in unsigned arithmetic. A row is a fresh read from memory each
// time (the matrix is far larger than the caches): the passes prefetch a few pages ahead,
// which a new row's stream otherwise lacks while the hardware prefetcher warms up.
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

inline constexpr std::size_t kEntriesPerLine = 16;     // 64-byte cache lines of int32
inline constexpr std::size_t kPrefetchAhead = 512;  // entries: 2 KiB

// Runs line(j, count) over [0, n) in whole cache lines and a tail, prefetching each row
// kPrefetchAhead entries ahead of the line being processed. Both it and the line bodies are
// forced inline: an out-of-line call per line would cost more than the line's work.
template <std::size_t Rows, class Line>
[[gnu::always_inline]] inline void over_lines(const std::int32_t* const (&rows)[Rows], std::size_t n,
                                              Line line) {
    for (std::size_t j = 0; j < kPrefetchAhead && j < n; j += kEntriesPerLine)
        for (const std::int32_t* row : rows) __builtin_prefetch(row + j);
    std::size_t j = 0;
    for (; j + kEntriesPerLine <= n; j += kEntriesPerLine) {
        if (j + kPrefetchAhead < n)
            for (const std::int32_t* row : rows) __builtin_prefetch(row + j + kPrefetchAhead);
        line(j, kEntriesPerLine);
    }
    line(j, n - j);
}

// gain[j] += row[j] for j < n.
inline void add_row(std::int32_t* __restrict gain, const std::int32_t* __restrict row,
                    std::size_t n) {
    const std::int32_t* const rows[1] = {row};
    over_lines(rows, n, [=](std::size_t j, std::size_t count) __attribute__((always_inline)) {
        for (std::size_t k = j; k < j + count; ++k) gain[k] = wrapping_add(gain[k], row[k]);
    });
}

// gain[j] += enter[j] - leave[j] for j < n.
inline void add_row_difference(std::int32_t* __restrict gain,
                               const std::int32_t* __restrict enter,
                               const std::int32_t* __restrict leave, std::size_t n) {
    const std::int32_t* const rows[2] = {enter, leave};
    over_lines(rows, n, [=](std::size_t j, std::size_t count) __attribute__((always_inline)) {
        for (std::size_t k = j; k < j + count; ++k)
            gain[k] = wrapping_add(gain[k], wrapping_sub(enter[k], leave[k]));
    });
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
