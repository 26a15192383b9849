#include "kaz_algorithms/knapsack/native_knapsack/instance.hpp"

#include <algorithm>
#include <cstring>

#include "kaz_rt/panic.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// The gain updates read index n - 1 of each of these lists.
void require_len(std::uint64_t len, std::size_t n) {
    if (len < n) kaz_rt::panic_index_out_of_bounds(__FILE__, __LINE__, len, n - 1);
}

}  // namespace

Instance view_instance(const KazChallenge& challenge) {
    Instance inst;
    inst.weights = {challenge.weights.ptr, static_cast<std::size_t>(challenge.weights.len)};
    inst.values = {challenge.values.ptr, static_cast<std::size_t>(challenge.values.len)};
    inst.rows = {challenge.interaction_values.ptr,
                 static_cast<std::size_t>(challenge.interaction_values.len)};
    inst.n = static_cast<std::size_t>(challenge.num_items);
    inst.max_weight = challenge.max_weight;
    if (inst.n != 0) {
        require_len(inst.values.len, inst.n);
        require_len(inst.rows.len, inst.n);
        for (std::size_t i = 0; i < inst.n; ++i) require_len(inst.rows.ptr[i].len, inst.n);
    }
    inst.symmetric = is_symmetric(inst.rows.ptr, inst.n);
    return inst;
}

namespace {

using Words = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t kQuad = 4;

Words load_words(const std::int32_t* p) {
    Words v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bits that differ between the 4 x 4 block at rows i.., columns j.. and the transpose of the
// block at rows j.., columns i...
Words quad_difference(const KazI32List* rows, std::size_t i, std::size_t j) {
    const Words a0 = load_words(rows[i].ptr + j), a1 = load_words(rows[i + 1].ptr + j),
                a2 = load_words(rows[i + 2].ptr + j), a3 = load_words(rows[i + 3].ptr + j);
    const Words t0 = __builtin_shufflevector(a0, a1, 0, 4, 1, 5);
    const Words t1 = __builtin_shufflevector(a0, a1, 2, 6, 3, 7);
    const Words t2 = __builtin_shufflevector(a2, a3, 0, 4, 1, 5);
    const Words t3 = __builtin_shufflevector(a2, a3, 2, 6, 3, 7);
    // Column j + c of the first block is row j + c of the second.
    return (__builtin_shufflevector(t0, t2, 0, 1, 4, 5) ^ load_words(rows[j].ptr + i)) |
           (__builtin_shufflevector(t0, t2, 2, 3, 6, 7) ^ load_words(rows[j + 1].ptr + i)) |
           (__builtin_shufflevector(t1, t3, 0, 1, 4, 5) ^ load_words(rows[j + 2].ptr + i)) |
           (__builtin_shufflevector(t1, t3, 2, 3, 6, 7) ^ load_words(rows[j + 3].ptr + i));
}

}  // namespace

bool is_symmetric(const KazI32List* rows, std::size_t n) {
    // Square tiles, so that the column side of each comparison stays in cache; within a
    // tile, 4 x 4 blocks compared with their transposes, and the rows and columns beyond the
    // last whole block one by one.
    constexpr std::size_t tile = 256;
    const std::size_t quads_end = n - n % kQuad;
    for (std::size_t bi = 0; bi < n; bi += tile) {
        const std::size_t ie = std::min(bi + tile, n);
        for (std::size_t bj = bi; bj < n; bj += tile) {
            const std::size_t je = std::min(bj + tile, n);
            Words differ{};
            for (std::size_t i = bi; i + kQuad <= std::min(ie, quads_end); i += kQuad)
                for (std::size_t j = bj; j + kQuad <= std::min(je, quads_end); j += kQuad)
                    differ |= quad_difference(rows, i, j);
            std::uint32_t edge = 0;
            for (std::size_t i = bi; i < ie; ++i)
                for (std::size_t j = std::max(bj, i < quads_end ? quads_end : bj); j < je; ++j)
                    edge |= static_cast<std::uint32_t>(rows[i].ptr[j] ^ rows[j].ptr[i]);
            if ((differ[0] | differ[1] | differ[2] | differ[3] | edge) != 0) return false;
        }
    }
    return true;
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
