#pragma once
// Whether the interaction matrix that a reader is told to expect fits in this machine's memory,
// decided before anything is allocated for it.
#include <cstdint>
#include <optional>
#include <string>

namespace kaz_challenges::knapsack {

// Nothing when a side x side matrix fits in the machine's memory (or in the process's limit on
// it, when lower); else a sentence saying how many bytes it needs and how many there are.
std::optional<std::string> matrix_too_large(std::uint64_t side);

// The largest side whose matrix fits, so that a list longer than any challenge here can have
// is refused before it is held whole.
std::uint64_t largest_matrix_side();

}  // namespace kaz_challenges::knapsack
