// Expected values come from an independent implementation (a short Python script) of
// SplitMix64 and Xoshiro256++, or are worked out by hand where noted.
#include "random_streams/xoshiro256pp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "stream_states.hpp"

namespace rs = random_streams;
using stream_states::same_state;

namespace {

// For one seed x, the four SplitMix64 outputs that become s[0] to s[3], and the first four 64-bit
// draws made from that state.
struct SplitMixCase {
    std::uint64_t x;
    std::array<std::uint64_t, 4> state;
    std::array<std::uint64_t, 4> draws;
};

const SplitMixCase split_mix_cases[] = {
    {0,
     {0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4, 0x06c45d188009454f, 0xf88bb8a8724c81ec},
     {0x53175d61490b23df, 0x61da6f3dc380d507, 0x5c0fdf91ec9a7bfc, 0x02eebf8c3bbe5e1a}},
    {42,
     {0xbdd732262feb6e95, 0x28efe333b266f103, 0x47526757130f9f52, 0x581ce1ff0e4ae394},
     {0xd0764d4f4476689f, 0x519e4174576f3791, 0xfbe07cfb0c24ed8c, 0xb37d9f600cd835b8}},
    {0xffffffffffffffff,
     {0xe4d971771b652c20, 0xe99ff867dbf682c9, 0x382ff84cb27281e9, 0x6d1db36ccba982d2},
     {0x56ccf8ce948e27b2, 0xe68588432e5a5b90, 0xe3e9b5a48119ca8b, 0x460f19495532ae73}},
};

TEST(Xoshiro256pp, SplitMixExpansionAndDraws) {
    for (const SplitMixCase& c : split_mix_cases) {
        SCOPED_TRACE(c.x);
        rs::Xoshiro256pp rng = rs::xoshiro_from_u64(c.x);
        // The state is compared first because each draw below changes it.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rng.s[i], c.state[i]);
        for (std::uint64_t expected : c.draws) EXPECT_EQ(rs::draw_u64(rng), expected);
    }
}

TEST(Xoshiro256pp, Draw32IsHighHalfOfOneStep) {
    rs::Xoshiro256pp a = rs::xoshiro_from_u64(0);
    // The first 64-bit draw for seed 0 is 0x53175d61490b23df; its upper 32 bits are returned and
    // the lower ones dropped, not kept for the next call.
    EXPECT_EQ(rs::draw_u32(a), 0x53175d61u);
    EXPECT_EQ(rs::draw_u32(a), 0x61da6f3du);
    rs::Xoshiro256pp b = rs::xoshiro_from_u64(0);
    rs::draw_u64(b);
    rs::draw_u64(b);
    // Equal states show that a 32-bit draw costs a whole step, just like a 64-bit one.
    EXPECT_TRUE(same_state(a, b));
}

// An all-zero state would step to itself and yield 0 for ever, so a zero seed cannot be used as it
// stands.
TEST(Xoshiro256pp, ZeroSeedFallsBackToSplitMixOfZero) {
    const std::uint8_t zero[32] = {};
    rs::Xoshiro256pp from_seed = rs::xoshiro_from_seed(zero);
    rs::Xoshiro256pp from_u64 = rs::xoshiro_from_u64(0);
    EXPECT_TRUE(same_state(from_seed, from_u64));
}

TEST(Xoshiro256pp, NonZeroSeedBytesAreTheState) {
    std::uint8_t one[32] = {};
    one[0] = 1;
    rs::Xoshiro256pp rng = rs::xoshiro_from_seed(one);
    EXPECT_EQ(rng.s[0], 1u);
    EXPECT_EQ(rng.s[1], 0u);
    EXPECT_EQ(rng.s[2], 0u);
    EXPECT_EQ(rng.s[3], 0u);
    // By hand: rotl(1 + 0, 23) + 1.
    EXPECT_EQ(rs::draw_u64(rng), 0x800001u);

    // Only the last byte set: must not be mistaken for the all-zero seed.
    std::uint8_t last[32] = {};
    // Byte 31 is the top byte of s[3] in little-endian order, so 0x80 lands in bit 63.
    last[31] = 0x80;
    EXPECT_EQ(rs::xoshiro_from_seed(last).s[3], 0x8000000000000000u);

    std::uint8_t counting[32];
    // Bytes 1 to 32 are all different, so a swapped byte or word would show.
    for (int i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i + 1);
    rng = rs::xoshiro_from_seed(counting);
    EXPECT_EQ(rng.s[0], 0x0807060504030201u);
    EXPECT_EQ(rng.s[1], 0x100f0e0d0c0b0a09u);
    EXPECT_EQ(rng.s[2], 0x1817161514131211u);
    EXPECT_EQ(rng.s[3], 0x201f1e1d1c1b1a19u);
    // By hand: s0 + s3 = 0x28262422201e1c1a, rotated left by 23 is 0x11100f0e0d141312, and adding
    // s0 gives this value. The second draw also depends on the state update.
    EXPECT_EQ(rs::draw_u64(rng), 0x1917151311171513u);
    EXPECT_EQ(rs::draw_u64(rng), 0x43a2209f1db01e9fu);
}

}  // namespace
