#pragma once
#include <cstddef>
#include <cstdint>

#include "kaz_rt/vec.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

// Empties the list and fills it with 0, 1, ..., n - 1.
inline void refill_with_indices(kaz_rt::Vec<std::uint64_t>& list, std::size_t n) {
    list.clear();
    list.reserve(n);
    for (std::size_t i = 0; i < n; ++i) list.push(i);
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
