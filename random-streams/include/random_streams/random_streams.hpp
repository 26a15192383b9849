#pragma once
// The two deterministic streams and their samplers, bit for bit. Each stream is a plain
// value owned by whoever created it; every draw advances it.
#include <cstdint>
#include <optional>

namespace random_streams {

// Xoshiro256++: the instance generator's stream.
struct Xoshiro256pp {
    std::uint64_t s[4];
};

// State = the seed's four little-endian words; an all-zero seed takes xoshiro_from_u64(0).
Xoshiro256pp xoshiro_from_seed(const std::uint8_t (&seed)[32]);
// SplitMix64 expansion of x.
Xoshiro256pp xoshiro_from_u64(std::uint64_t x);

std::uint64_t draw_u64(Xoshiro256pp& rng);
// High half of one 64-bit step.
std::uint32_t draw_u32(Xoshiro256pp& rng);

// ChaCha with 12 rounds, keyed by PCG32 expansion, read through four blocks at a time.
struct ChaCha12Stream {
    std::uint32_t key[8];
    std::uint64_t counter;    // block counter of the next refill
    std::uint64_t stream_id;  // nonce, always 0
    std::uint32_t buffer[64];
    std::uint64_t index;      // next unread word; 64 = empty
};

ChaCha12Stream chacha12_from_u64(std::uint64_t x);

std::uint32_t draw_u32(ChaCha12Stream& rng);
std::uint64_t draw_u64(ChaCha12Stream& rng);

// Uniform in [lo, hi]; hi < lo panics "cannot sample empty range" without drawing.
std::uint32_t uniform_u32_inclusive(Xoshiro256pp& rng, std::uint32_t lo, std::uint32_t hi);
// p = 1 draws nothing; 0 <= p < 1 draws once; anything else is nullopt (invalid probability).
std::optional<bool> bernoulli(Xoshiro256pp& rng, double p);
// Uniform in [0, n), n >= 1.
std::uint64_t uniform_index(ChaCha12Stream& rng, std::uint64_t n);
// Uniform in [0, high); !(high > 0) panics "cannot sample empty range", infinite high panics.
float uniform_f32(ChaCha12Stream& rng, float high);

}  // namespace random_streams
