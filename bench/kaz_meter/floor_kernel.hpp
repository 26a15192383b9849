#pragma once
// The floor under the construction's row passes: per added item, gain[j] += row[j], the
// rescoring gain[j] * inverse_weight[j] and a running maximum, over one row of one-byte
// entries. No positions, no candidate list, no exactness beyond what the loop needs: what
// the hardware takes for the bytes and the arithmetic alone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kaz_challenges/knapsack.hpp"

namespace floor_kernel {

// The matrix in one-byte entries, rows padded to 64 bytes, and the rows to pass over:
// `rounds` random orders of the items, `rows_per_round` rows of each.
struct Workload {
    std::size_t n = 0;
    std::size_t stride = 0;
    std::vector<std::int8_t> bytes;
    std::vector<float> inverse_weights;
    std::vector<std::int32_t> values;
    std::vector<std::uint32_t> rows;  // item of each pass, rounds after one another
    std::size_t rows_per_round = 0;

    Workload(const kaz_challenges::knapsack::Challenge& c, std::size_t rounds,
             std::size_t rows_per_round);
};

// All passes of the workload, round by round (the gains restart from the values each
// round); returns the sum of the maxima so that nothing is left out. Uses AVX2 when the
// machine has it, else the compiler's vectors for the baseline instruction set.
float run(const Workload& w, std::vector<std::int32_t>& gain);

// The instruction set run() uses here.
const char* instruction_set();

}  // namespace floor_kernel
