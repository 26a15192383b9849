#include "kaz_algorithms/knapsack/native_knapsack/instance.hpp"

#include <algorithm>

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

bool is_symmetric(const KazI32List* rows, std::size_t n) {
    // Square tiles, so that the column side of each comparison stays in cache.
    constexpr std::size_t tile = 64;
    for (std::size_t bi = 0; bi < n; bi += tile) {
        const std::size_t ie = std::min(bi + tile, n);
        for (std::size_t bj = bi; bj < n; bj += tile) {
            const std::size_t je = std::min(bj + tile, n);
            std::uint32_t differ = 0;
            for (std::size_t j = bj; j < je; ++j) {
                const std::int32_t* column = rows[j].ptr;
                const std::size_t end = std::min(ie, j);
                for (std::size_t i = bi; i < end; ++i)
                    differ |= static_cast<std::uint32_t>(rows[i].ptr[j] ^ column[i]);
            }
            if (differ != 0) return false;
        }
    }
    return true;
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
