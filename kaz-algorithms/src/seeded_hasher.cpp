/*
 * Turns a 32-byte seed into four 64-bit keys, each made of eight seed bytes xored with a fixed
 * word.
 */
#include "kaz_algorithms/seeded_hasher.hpp"

namespace kaz_algorithms {

std::array<std::uint64_t, 4> seeded_hasher(const std::uint8_t (&seed)[32]) {
    // Fractional hexadecimal digits 65 to 128 of pi, 16 at a time.
    constexpr std::uint64_t pi_words[4] = {0x452821E638D01377ull, 0xBE5466CF34E90C6Cull,
                                           0xC0AC29B7C97C50DDull, 0x3F84D5B5B5470917ull};
    std::array<std::uint64_t, 4> keys{};
    for (int i = 0; i < 4; ++i) {
        std::uint64_t word = 0;
        // The first byte ends up highest, the reverse of stream_seed's order.
        for (int b = 0; b < 8; ++b) word = (word << 8) | seed[8 * i + b];
        keys[i] = word ^ pi_words[i];
    }
    return keys;
}

}  // namespace kaz_algorithms
