/*
 * Adds matrix rows of one-byte entries to a vector of gains and tracks the largest gain per
 * weight, as a lower bound to time real solves against. The Workload constructor does the
 * preparation once: it narrows the matrix, inverts the weights and shuffles the row orders. run()
 * then makes one pass per listed row, through AVX2 or plain code as the processor allows, and adds
 * up the maxima.
 */
#include "floor_kernel.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace floor_kernel {

Workload::Workload(const kaz_challenges::knapsack::Challenge& c, std::size_t rounds,
                   std::size_t per_round)
    : n(c.num_items), stride((n + 63) / 64 * 64), rows_per_round(per_round) {
    // The stride is n rounded up to a multiple of 64: n = 100 gives 128 bytes a row and 100 * 128
    // + 64 = 12864 in all.
    bytes.resize(n * stride + 64);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            bytes[i * stride + j] = static_cast<std::int8_t>(c.interaction_values.row(i)[j]);
    for (std::uint32_t w : c.weights) inverse_weights.push_back(1.0f / static_cast<float>(w));
    for (std::uint32_t v : c.values) values.push_back(static_cast<std::int32_t>(v));
    // A fixed generator seed gives the same row orders on each run of one build.
    std::mt19937 rng(5);
    std::vector<std::uint32_t> order(n);
    for (std::size_t r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
        std::shuffle(order.begin(), order.end(), rng);
        rows.insert(rows.end(), order.begin(), order.begin() + std::min(per_round, n));
    }
}

namespace {

const std::int8_t* row_of(const Workload& w, std::uint32_t item) {
    return w.bytes.data() + static_cast<std::size_t>(item) * w.stride;
}

// The attribute allows AVX2 in this function alone, so it may be called only after has_avx2() said
// yes.
[[gnu::target("avx2")]] float pass_avx2(std::int32_t* gain, const std::int8_t* row,
                                       const float* inv, std::size_t n) {
    __m256 best = _mm256_set1_ps(-INFINITY);
    std::size_t j = 0;
    // Eight items at a time; the scalar loop below takes the rest. For n = 100 this covers 0..95
    // and leaves four.
    for (; j + 8 <= n; j += 8) {
        const __m256i r = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j)));
        const __m256i g = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(gain + j)), r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(gain + j), g);
        best = _mm256_max_ps(best, _mm256_mul_ps(_mm256_cvtepi32_ps(g), _mm256_loadu_ps(inv + j)));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, best);
    float m = *std::max_element(lanes, lanes + 8);
    for (; j < n; ++j) {
        gain[j] += row[j];
        m = std::max(m, static_cast<float>(gain[j]) * inv[j]);
    }
    return m;
}

// __restrict promises that the three arrays do not overlap, which lets the compiler vectorise the
// loop.
float pass_baseline(std::int32_t* __restrict gain, const std::int8_t* __restrict row,
                    const float* __restrict inv, std::size_t n) {
    float m = -INFINITY;
    for (std::size_t j = 0; j < n; ++j) {
        gain[j] += row[j];
        const float s = static_cast<float>(gain[j]) * inv[j];
        m = s > m ? s : m;
    }
    return m;
}

bool has_avx2() { return __builtin_cpu_supports("avx2"); }

}  // namespace

float run(const Workload& w, std::vector<std::int32_t>& gain) {
    const bool avx2 = has_avx2();
    float sum = 0.0f;
    for (std::size_t k = 0; k < w.rows.size(); ++k) {
        // A new round starts here: with 3 rows per round, at k = 0, 3, 6. If rows_per_round is 0,
        // rows is empty and the modulo is not reached.
        if (k % w.rows_per_round == 0) gain.assign(w.values.begin(), w.values.end());
        const std::int8_t* row = row_of(w, w.rows[k]);
        sum += avx2 ? pass_avx2(gain.data(), row, w.inverse_weights.data(), w.n)
                    : pass_baseline(gain.data(), row, w.inverse_weights.data(), w.n);
    }
    return sum;
}

const char* instruction_set() { return has_avx2() ? "avx2" : "baseline"; }

}  // namespace floor_kernel
