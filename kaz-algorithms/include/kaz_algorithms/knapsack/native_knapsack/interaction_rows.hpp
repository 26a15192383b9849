#pragma once
// The interaction matrix as the all-items passes read it. Every generated and literature
// instance has entries that fit one byte: a copy in one-byte entries streams a quarter of
// the bytes per row, and for 5000 items (25 MB) stays in the last-level cache, which the
// host's four-byte rows (100 MB) do not. So the solver copies the leading n x n block, once
// per solve, into the narrowest of int8 and int16 that holds every entry, flat, each row
// starting on a cache line; entries that need 32 bits are read from the host's rows.
//
// Within each 16 bytes of a copied row, the 32-bit lane l holds the entries l, l + 4, ...
// of those 16 / sizeof(T), the first in its lowest bits: two shifts then widen four
// consecutive entries to 32-bit lanes, where the baseline instruction set's shuffles would
// chain each 16 bytes to the previous ones through a register they leave partly unwritten.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kaz_plugin.h"
#include "kaz_rt/vec.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

enum class EntryWidth : std::uint8_t { Int8, Int16, Int32 };

using Ints = std::int32_t __attribute__((vector_size(16)));

// Entries per 16 bytes, and per 32-bit lane.
template <class T>
inline constexpr std::size_t group_entries = 16 / sizeof(T);
template <class T>
inline constexpr std::size_t lane_entries = 4 / sizeof(T);

// Where entry j of a row is stored (four-byte entries stay in place).
template <class T>
constexpr std::size_t entry_slot(std::size_t j) {
    const std::size_t k = j % group_entries<T>;
    return j - k + (k % 4) * lane_entries<T> + k / 4;
}

// The entries of one 16-byte group of a row starting at p: out[v] holds entries 4v to
// 4v + 3.
template <class T>
[[gnu::always_inline]] inline void widen_group(const T* p, Ints (&out)[lane_entries<T>]) {
    constexpr int bits = 8 * sizeof(T);
    Ints x;
    std::memcpy(&x, p, sizeof x);
    for (std::size_t v = 0; v < lane_entries<T>; ++v)
        out[v] = (x << (32 - bits * static_cast<int>(v + 1))) >> (32 - bits);
}

// One row: entry j by its place.
template <class T>
struct Row {
    const T* entries;
    T operator[](std::size_t j) const { return entries[entry_slot<T>(j)]; }
};

// Rows of a flat copy, `stride` entries apart.
template <class T>
struct FlatRows {
    using Entry = T;
    const T* base;
    std::size_t stride;
    Row<T> row(std::size_t i) const { return {base + i * stride}; }
};

// The host's rows, in place.
struct HostRows {
    using Entry = std::int32_t;
    const KazI32List* rows;
    Row<std::int32_t> row(std::size_t i) const { return {rows[i].ptr}; }
};

class InteractionRows {
public:
    InteractionRows() = default;

    // Reads the leading n x n block of rows (each row holds at least n entries) once: copies
    // it into the narrowest width from `narrowest` up that holds every entry, and finds
    // whether it is symmetric. A `narrowest` above Int8 serves to compare the widths' paths.
    static InteractionRows read(const KazI32List* rows, std::size_t n,
                                EntryWidth narrowest = EntryWidth::Int8);

    EntryWidth width() const { return width_; }
    // lowest() <= every entry <= highest(): the entries' range in a copy, the limits of
    // 32 bits for the host's rows.
    std::int32_t lowest() const { return lowest_; }
    std::int32_t highest() const { return highest_; }
    // Entry [i][j] equals entry [j][i] for all i, j < n.
    bool symmetric() const { return symmetric_; }

    // f(rows) with the rows of the width in use: FlatRows<int8_t>, FlatRows<int16_t> or
    // HostRows. Each has row(i), the first n entries of row i.
    template <class F>
    [[gnu::always_inline]] decltype(auto) visit(F&& f) const {
        switch (width_) {
        case EntryWidth::Int8:
            return f(FlatRows<std::int8_t>{reinterpret_cast<const std::int8_t*>(lines_.data()),
                                           stride_});
        case EntryWidth::Int16:
            return f(FlatRows<std::int16_t>{reinterpret_cast<const std::int16_t*>(lines_.data()),
                                            stride_});
        case EntryWidth::Int32:
            break;
        }
        return f(HostRows{host_});
    }

    struct alignas(64) Line {
        unsigned char bytes[64];
    };

private:
    kaz_rt::Vec<Line> lines_;  // the copy; empty for Int32
    std::size_t stride_ = 0;   // entries from one row of the copy to the next
    const KazI32List* host_ = nullptr;
    std::int32_t lowest_ = INT32_MIN;
    std::int32_t highest_ = INT32_MAX;
    EntryWidth width_ = EntryWidth::Int32;
    bool symmetric_ = true;
};

// True when the leading n x n block of rows is symmetric. Rows must hold n entries.
bool is_symmetric(const KazI32List* rows, std::size_t n);

}  // namespace kaz_algorithms::knapsack::native_knapsack
