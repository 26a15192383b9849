#pragma once
// Xoshiro256++ and the generator's two samplers, written out again from their definitions so
// the generator can be checked against an independent replay.
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "kaz_challenges/knapsack.hpp"

namespace reference {

struct Xoshiro {
    std::uint64_t s[4];
    std::uint64_t draws = 0;

    explicit Xoshiro(const kaz_challenges::knapsack::Seed& seed) {
        for (int w = 0; w < 4; ++w) {
            s[w] = 0;
            for (int b = 7; b >= 0; --b) s[w] = s[w] << 8 | seed[8 * w + b];
        }
    }

    std::uint64_t u64() {
        ++draws;
        const std::uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = std::rotl(s[3], 45);
        return result;
    }

    // Ranges 50 and 100 share the zone 0xC7FFFFFF.
    std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi) {
        const std::uint64_t range = hi - lo + 1;
        for (;;) {
            const std::uint64_t m = (u64() >> 32) * range;
            if ((m & 0xFFFFFFFF) <= 0xC7FFFFFF) return lo + static_cast<std::uint32_t>(m >> 32);
        }
    }

    // The thresholds as listed for the densities the tests use; 100 percent makes no draw.
    bool trial(std::uint32_t density) {
        switch (density) {
            case 0: u64(); return false;
            case 25: return u64() < 0x4000000000000000;
            case 50: return u64() < 0x8000000000000000;
            case 100: return true;
        }
        throw std::logic_error("no reference threshold for this density");
    }

    std::uint32_t sparse(std::uint32_t density) { return trial(density) ? uniform(1, 100) : 0; }

    bool same_state(const random_streams::Xoshiro256pp& other) const {
        return std::memcmp(s, other.s, sizeof s) == 0;
    }
};

}  // namespace reference
