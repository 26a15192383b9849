#pragma once
// Xoshiro256++: the instance generator's stream.
#include <cstdint>

namespace random_streams {

struct Xoshiro256pp {
    std::uint64_t s[4];  // never all zero
};

// State = the seed's four little-endian words; an all-zero seed takes xoshiro_from_u64(0).
Xoshiro256pp xoshiro_from_seed(const std::uint8_t (&seed)[32]);
// SplitMix64 expansion of x.
Xoshiro256pp xoshiro_from_u64(std::uint64_t x);

namespace detail {
constexpr std::uint64_t rotl64(std::uint64_t v, unsigned k) { return (v << k) | (v >> (64 - k)); }
}  // namespace detail

inline std::uint64_t draw_u64(Xoshiro256pp& rng) {
    std::uint64_t* s = rng.s;
    const std::uint64_t result = detail::rotl64(s[0] + s[3], 23) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = detail::rotl64(s[3], 45);
    return result;
}

// High half of one 64-bit step; the low half is discarded.
inline std::uint32_t draw_u32(Xoshiro256pp& rng) {
    return static_cast<std::uint32_t>(draw_u64(rng) >> 32);
}

}  // namespace random_streams
