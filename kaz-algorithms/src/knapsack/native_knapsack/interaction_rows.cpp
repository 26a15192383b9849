#include "kaz_algorithms/knapsack/native_knapsack/interaction_rows.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

constexpr std::size_t vector_bytes = 16;
template <class T>
using Vector = T __attribute__((vector_size(vector_bytes)));
template <class T>
constexpr std::size_t vector_lanes = vector_bytes / sizeof(T);

template <class V>
[[gnu::always_inline]] inline V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The lowest and highest entry seen so far.
struct Range {
    std::int32_t lowest = INT32_MAX;
    std::int32_t highest = INT32_MIN;
};

// The 16 bytes that hold entries 4v to 4v + 3 in v[v] (each within T's range).
template <class T>
[[gnu::always_inline]] inline Vector<std::uint32_t> pack_group(const Ints (&v)[lane_entries<T>]) {
    using Words = Vector<std::uint32_t>;
    constexpr std::uint32_t bits = 8 * sizeof(T);
    constexpr std::uint32_t mask = (1u << bits) - 1;
    Words w = reinterpret_cast<const Words&>(v[lane_entries<T> - 1])
              << (bits * (lane_entries<T> - 1));
    for (std::size_t b = 0; b + 1 < lane_entries<T>; ++b)
        w |= (reinterpret_cast<const Words&>(v[b]) & mask) << (bits * static_cast<std::uint32_t>(b));
    return w;
}

// The lowest and highest of the entries met, as 16-byte vectors of entries T packed by
// pack_group: for one-byte entries offset by 128, so that unsigned byte minima and maxima
// order them, which the baseline instruction set has for bytes only unsigned.
template <class T>
struct PackedRange {
    using Lane = std::conditional_t<sizeof(T) == 1, std::uint8_t, T>;
    using Lanes = Vector<Lane>;
    static constexpr Lane offset = sizeof(T) == 1 ? 0x80 : 0;
    Lanes lowest = Lanes{} + std::numeric_limits<Lane>::max();
    Lanes highest = Lanes{} + std::numeric_limits<Lane>::min();

    [[gnu::always_inline]] void meet(Vector<std::uint32_t> packed) {
        const Lanes v = reinterpret_cast<const Lanes&>(packed) ^ offset;
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
    }
    void extend(Range& range) const {
        for (std::size_t k = 0; k < group_entries<T>; ++k) {
            range.lowest = std::min(range.lowest,
                                    static_cast<std::int32_t>(static_cast<T>(lowest[k] ^ offset)));
            range.highest = std::max(
                range.highest, static_cast<std::int32_t>(static_cast<T>(highest[k] ^ offset)));
        }
    }
};

// Copies the rows into lines of entries T in the copy's layout, a row's last line padded
// with zeros, extending the range seen. Stops at the end of the first row with an entry
// outside T's range (entry + bias, as unsigned, then has bits above T's width), returning
// false.
template <class T>
bool copy_rows(const KazI32List* rows, std::size_t n, kaz_rt::Vec<InteractionRows::Line>& out,
               Range& range) {
    using Words = Vector<std::uint32_t>;
    constexpr std::size_t per_line = sizeof(InteractionRows::Line) / sizeof(T);
    constexpr std::size_t group = group_entries<T>;
    constexpr std::uint32_t bias = 1u << (8 * sizeof(T) - 1);
    constexpr std::uint32_t outside = ~((bias << 1) - 1);
    Words seen{};  // or of every entry + bias
    PackedRange<T> packed_range;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t* row = rows[i].ptr;
        for (std::size_t j = 0; j < n; j += per_line) {
            InteractionRows::Line line;
            if (j + per_line <= n) {
                for (std::size_t g = 0; g < per_line; g += group) {
                    Ints v[lane_entries<T>];
                    for (std::size_t b = 0; b < lane_entries<T>; ++b) {
                        v[b] = load<Ints>(row + j + g + 4 * b);
                        seen |= reinterpret_cast<const Words&>(v[b]) + bias;
                    }
                    const Words packed = pack_group<T>(v);
                    packed_range.meet(packed);
                    std::memcpy(line.bytes + g * sizeof(T), &packed, sizeof packed);
                }
            } else {
                T entries[per_line];
                for (std::size_t k = 0; k < per_line; ++k) {
                    const std::int32_t v = j + k < n ? row[j + k] : 0;
                    if (j + k < n) {
                        seen[0] |= static_cast<std::uint32_t>(v) + bias;
                        range.lowest = std::min(range.lowest, v);
                        range.highest = std::max(range.highest, v);
                    }
                    entries[entry_slot<T>(k)] = static_cast<T>(v);
                }
                std::memcpy(line.bytes, entries, sizeof line.bytes);
            }
            out.push(line);
        }
        if (((seen[0] | seen[1] | seen[2] | seen[3]) & outside) != 0) return false;
    }
    packed_range.extend(range);
    return true;
}

// Lane k of the interleave of the first (High false) or second halves of a and b.
template <std::size_t L, bool High>
constexpr int interleaved(std::size_t k) {
    return static_cast<int>((High ? L / 2 : 0) + k / 2 + (k % 2) * L);
}
template <bool High, class V, std::size_t... K>
[[gnu::always_inline]] inline V interleave(V a, V b, std::index_sequence<K...>) {
    return __builtin_shufflevector(a, b, interleaved<sizeof...(K), High>(K)...);
}

// Transposes the L x L block held one row per vector: log2(L) rounds, each taking row i
// and row i + L/2 into rows 2i and 2i + 1, interleaved.
template <class V, std::size_t L>
[[gnu::always_inline]] inline void transpose(V (&v)[L]) {
    constexpr auto lanes = std::make_index_sequence<L>();
    for (std::size_t round = 1; round < L; round *= 2) {
        V t[L];
        for (std::size_t i = 0; i < L / 2; ++i) {
            t[2 * i] = interleave<false>(v[i], v[i + L / 2], lanes);
            t[2 * i + 1] = interleave<true>(v[i], v[i + L / 2], lanes);
        }
        for (std::size_t i = 0; i < L; ++i) v[i] = t[i];
    }
}

// Square tiles of this many entries a side, so that the side across the diagonal stays in
// cache: 256 four-byte entries, more of narrower ones.
template <class T>
constexpr std::size_t tile_side = 256;

// The entry that 16-byte position p of a row holds (the inverse of entry_slot in a group).
template <class T>
constexpr std::size_t stored_entry(std::size_t p) {
    return 4 * (p % lane_entries<T>) + p / lane_entries<T>;
}

// Compares blocks of L x L entries (L to 16 bytes) with the transpose of the block across
// the diagonal, and the rows and columns beyond the last whole block entry by entry. Stops
// at the first tile that differs. The rows of a block are taken in the order of the entries
// their 16 bytes hold: position p of the c-th row (row i + stored_entry(c)) then holds
// entry [i + stored_entry(c)][j + stored_entry(p)], so after the transpose the vector of
// position p lines up with row j + stored_entry(p) of the block across, as stored.
template <class Rows>
bool symmetric_rows(const Rows& rows, std::size_t n) {
    using T = typename Rows::Entry;
    using V = Vector<T>;
    constexpr std::size_t L = vector_lanes<T>;
    constexpr std::size_t tile = tile_side<T>;
    const std::size_t blocks_end = n - n % L;
    for (std::size_t bi = 0; bi < n; bi += tile) {
        const std::size_t ie = std::min(bi + tile, n);
        for (std::size_t bj = bi; bj < n; bj += tile) {
            const std::size_t je = std::min(bj + tile, n);
            V differ{};
            for (std::size_t i = bi; i + L <= std::min(ie, blocks_end); i += L)
                for (std::size_t j = bj; j + L <= std::min(je, blocks_end); j += L) {
                    V a[L];
                    for (std::size_t r = 0; r < L; ++r)
                        a[r] = load<V>(rows.row(i + stored_entry<T>(r)).entries + j);
                    transpose(a);
                    for (std::size_t p = 0; p < L; ++p)
                        differ |= a[p] ^ load<V>(rows.row(j + stored_entry<T>(p)).entries + i);
                }
            T edge = 0;
            for (std::size_t i = bi; i < ie; ++i)
                for (std::size_t j = std::max(bj, i < blocks_end ? blocks_end : bj); j < je; ++j)
                    edge |= rows.row(i)[j] ^ rows.row(j)[i];
            for (std::size_t k = 0; k < L; ++k) edge |= differ[k];
            if (edge != 0) return false;
        }
    }
    return true;
}

}  // namespace

bool is_symmetric(const KazI32List* rows, std::size_t n) { return symmetric_rows(HostRows{rows}, n); }

InteractionRows InteractionRows::read(const KazI32List* rows, std::size_t n,
                                      EntryWidth narrowest) {
    InteractionRows m;
    m.host_ = rows;
    const auto try_copy = [&](auto entry, EntryWidth width) {
        using T = decltype(entry);
        constexpr std::size_t per_line = sizeof(Line) / sizeof(T);
        const std::size_t lines_per_row = (n + per_line - 1) / per_line;
        m.lines_ = kaz_rt::Vec<Line>::with_capacity(n * lines_per_row);
        Range range;
        if (!copy_rows<T>(rows, n, m.lines_, range)) {
            m.lines_ = {};
            return false;
        }
        m.width_ = width;
        m.stride_ = lines_per_row * per_line;
        m.lowest_ = range.lowest;
        m.highest_ = range.highest;
        return true;
    };
    if (!(narrowest <= EntryWidth::Int8 && try_copy(std::int8_t{}, EntryWidth::Int8)) &&
        !(narrowest <= EntryWidth::Int16 && try_copy(std::int16_t{}, EntryWidth::Int16)))
        m.width_ = EntryWidth::Int32;
    m.symmetric_ = m.visit([n](const auto& r) { return symmetric_rows(r, n); });
    return m;
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
