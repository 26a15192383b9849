#pragma once
// Samplers over the two streams. How many draws each consumes is part of its result.
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "kaz_rt/panic.hpp"
#include "random_streams/chacha12.hpp"
#include "random_streams/xoshiro256pp.hpp"

namespace random_streams {

// Uniform in [lo, hi] by widening multiplication with rejection; one 64-bit step per attempt.
// hi < lo panics "cannot sample empty range" without drawing.
inline std::uint32_t uniform_u32_inclusive(Xoshiro256pp& rng, std::uint32_t lo, std::uint32_t hi) {
    if (hi < lo) KAZ_PANIC("cannot sample empty range");
    const std::uint32_t range = hi - lo + 1;
    if (range == 0) return draw_u32(rng);  // the full 32-bit range
    const std::uint32_t zone = (range << std::countl_zero(range)) - 1;
    for (;;) {
        const std::uint64_t m = std::uint64_t{draw_u32(rng)} * range;
        if (static_cast<std::uint32_t>(m) <= zone) return lo + static_cast<std::uint32_t>(m >> 32);
    }
}

// p = 1 draws nothing; 0 <= p < 1 draws once; anything else is nullopt (invalid probability).
inline std::optional<bool> bernoulli(Xoshiro256pp& rng, double p) {
    if (p == 1.0) return true;
    if (!(p >= 0.0 && p < 1.0)) return std::nullopt;
    // Scaling by a power of two is exact; the conversion truncates.
    const auto threshold = static_cast<std::uint64_t>(p * 0x1p64);
    return draw_u64(rng) < threshold;
}

// Uniform in [0, n) by widening multiplication with rejection; one 64-bit draw per attempt.
// n = 0 panics "cannot sample empty range" (the zone would be undefined).
inline std::uint64_t uniform_index(ChaCha12Stream& rng, std::uint64_t n) {
    if (n == 0) KAZ_PANIC("cannot sample empty range");
    const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
    for (;;) {
        const unsigned __int128 m = static_cast<unsigned __int128>(draw_u64(rng)) * n;
        if (static_cast<std::uint64_t>(m) <= zone) return static_cast<std::uint64_t>(m >> 64);
    }
}

// Uniform in [0, high) from 23 random mantissa bits; one 32-bit draw per attempt, and a
// product that rounds up to high is drawn again.
// !(high > 0) panics "cannot sample empty range"; an infinite high panics (range overflow).
inline float uniform_f32(ChaCha12Stream& rng, float high) {
    if (!(high > 0.0f)) KAZ_PANIC("cannot sample empty range");
    if (std::isinf(high)) KAZ_PANIC("range overflow: cannot sample uniformly below an infinite bound");
    for (;;) {
        const float f = std::bit_cast<float>((draw_u32(rng) >> 9) | 0x3f800000u);
        const float r = (f - 1.0f) * high;
        if (r < high) return r;
    }
}

}  // namespace random_streams
