/*
 * Builds the state of a Xoshiro256pp generator from 32 seed bytes, or by stretching one 64-bit
 * number with SplitMix64 steps; an all-zero byte seed takes the second way.
 */
#include "random_streams/xoshiro256pp.hpp"

namespace random_streams {

Xoshiro256pp xoshiro_from_seed(const std::uint8_t (&seed)[32]) {
    Xoshiro256pp rng{};
    std::uint8_t any = 0;
    for (unsigned i = 0; i < 32; ++i) {
        // Bytes are read little-endian on any machine: seed[9] fills bits 8 to 15 of s[1].
        rng.s[i / 8] |= std::uint64_t{seed[i]} << (8 * (i % 8));
        any |= seed[i];
    }
    // The all-zero state would stay zero forever.
    if (any == 0) return xoshiro_from_u64(0);
    return rng;
}

Xoshiro256pp xoshiro_from_u64(std::uint64_t x) {
    Xoshiro256pp rng;
    for (std::uint64_t& word : rng.s) {
        x += 0x9e3779b97f4a7c15;
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        word = z ^ (z >> 31);
    }
    return rng;
}

}  // namespace random_streams
