/*
 * Pins the four keys that seeded_hasher derives from a 32-byte seed, first for a seed of zeros,
 * then with one byte set at either end.
 */
#include <gtest/gtest.h>

#include "kaz_algorithms/seeded_hasher.hpp"

namespace {

TEST(SeededHasher, ZeroSeedGivesThePiWords) {
    const std::uint8_t seed[32] = {};
    auto keys = kaz_algorithms::seeded_hasher(seed);
    EXPECT_EQ(keys[0], 0x452821E638D01377ull);
    EXPECT_EQ(keys[1], 0xBE5466CF34E90C6Cull);
    EXPECT_EQ(keys[2], 0xC0AC29B7C97C50DDull);
    EXPECT_EQ(keys[3], 0x3F84D5B5B5470917ull);
}

TEST(SeededHasher, SeedBytesAreReadBigEndianPerKey) {
    std::uint8_t seed[32] = {};
    seed[0] = 0x01;
    auto first = kaz_algorithms::seeded_hasher(seed);
    // Only the top byte of the first key moves: 0x45 XOR 0x01 is 0x44.
    EXPECT_EQ(first[0], 0x442821E638D01377ull);
    EXPECT_EQ(first[1], 0xBE5466CF34E90C6Cull);
    seed[0] = 0;
    seed[31] = 0xFF;  // least significant byte of the last key
    auto last = kaz_algorithms::seeded_hasher(seed);
    EXPECT_EQ(last[0], 0x452821E638D01377ull);
    EXPECT_EQ(last[3], 0x3F84D5B5B54709E8ull);
}

}  // namespace
