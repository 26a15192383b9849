// Sampler results and how many draws each consumes. Expected values are worked out by hand
// from the sampling rules, or come from an independent Python implementation where noted.
#include "random_streams/samplers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "stream_states.hpp"

namespace rs = random_streams;
using stream_states::chacha_next;
using stream_states::expect_panic;
using stream_states::same_state;
using stream_states::xoshiro_next;

namespace {

rs::Xoshiro256pp advanced(rs::Xoshiro256pp rng, int steps) {
    while (steps-- > 0) rs::draw_u64(rng);
    return rng;
}

TEST(UniformU32Inclusive, FullRangeReturnsHighHalfOfOneStep) {
    rs::Xoshiro256pp rng = rs::xoshiro_from_u64(0);
    EXPECT_EQ(rs::uniform_u32_inclusive(rng, 0, 0xFFFFFFFF), 0x53175d61u);
    EXPECT_TRUE(same_state(rng, advanced(rs::xoshiro_from_u64(0), 1)));
}

TEST(UniformU32Inclusive, EmptyRangePanicsWithoutDrawing) {
    rs::Xoshiro256pp rng = rs::xoshiro_from_u64(0);
    expect_panic([&] { rs::uniform_u32_inclusive(rng, 5, 4); }, "cannot sample empty range");
    expect_panic([&] { rs::uniform_u32_inclusive(rng, 0xFFFFFFFF, 0); }, "cannot sample empty range");
    EXPECT_TRUE(same_state(rng, rs::xoshiro_from_u64(0)));
}

struct AcceptCase {
    std::uint32_t lo, hi;
    std::uint64_t next;  // the next 64-bit draw; its high half is sampled
    std::uint32_t expected;
};

// By hand: the result is lo + (v * range >> 32) when the low half of v * range is within
// the zone; the accepted draw is the first and only one.
const AcceptCase accept_cases[] = {
    {1, 50, 0x8000000000000000, 26},          // v = 2^31: 25 * 2^32, low half 0
    {1, 50, 0x4170a3d700000000, 13},          // low half 0xC7FFFFFE, inside the zone
    {1, 100, 0x0000000100000000, 1},          // v = 1: low half 100
    {7, 7, 0x7FFFFFFF00000000, 7},            // range 1: v = 2^31 - 1 is the last accepted
    {0, 0xFFFFFFFE, 0xFFFFFFFF00000000, 0xFFFFFFFE},  // zone 0xFFFFFFFE, low half 1
};

TEST(UniformU32Inclusive, AcceptedDrawConsumesOneStep) {
    for (const AcceptCase& c : accept_cases) {
        SCOPED_TRACE(c.next);
        rs::Xoshiro256pp rng = xoshiro_next(c.next);
        const rs::Xoshiro256pp start = rng;
        EXPECT_EQ(rs::uniform_u32_inclusive(rng, c.lo, c.hi), c.expected);
        EXPECT_TRUE(same_state(rng, advanced(start, 1)));
    }
}

TEST(UniformU32Inclusive, RejectedDrawsAreSkipped) {
    // v = 0x04000000 makes 50 * v = 0xC8000000, the first low half past the 1..50 zone. From
    // the Python reference, the two draws after it (0x04000088) are rejected too and the
    // fourth (0x20000100) gives 1 + 6.
    rs::Xoshiro256pp rng = xoshiro_next(0x0400000000000000);
    const rs::Xoshiro256pp start = rng;
    EXPECT_EQ(rs::uniform_u32_inclusive(rng, 1, 50), 7u);
    EXPECT_TRUE(same_state(rng, advanced(start, 4)));

    // Python reference: xoshiro_from_u64(2) yields three 32-bit draws of 2^31 or more, then
    // one below; lo = hi (zone 0x7FFFFFFF) takes the fourth and returns lo.
    rng = rs::xoshiro_from_u64(2);
    EXPECT_EQ(rs::uniform_u32_inclusive(rng, 7, 7), 7u);
    EXPECT_EQ(rng.s[0], 0xb079d8bf15854ea7u);
    EXPECT_EQ(rng.s[1], 0x6e905716db5e299bu);
    EXPECT_EQ(rng.s[2], 0x3226f3809ccfc9f0u);
    EXPECT_EQ(rng.s[3], 0x78f2c8db52038a0fu);

    // xoshiro_from_u64(4): 0xadf87734 is rejected, 0x9b2e50dc accepted: 1 + 30.
    rng = rs::xoshiro_from_u64(4);
    EXPECT_EQ(rs::uniform_u32_inclusive(rng, 1, 50), 31u);
    EXPECT_EQ(rng.s[0], 0xcf1e21c2ad24b16cu);
    EXPECT_EQ(rng.s[3], 0x8e61071fbdfac44fu);
}

struct ThresholdCase {
    double p;
    std::uint64_t threshold;  // p * 2^64, written from the double's bits by hand
};

const ThresholdCase threshold_cases[] = {
    {0.5, 0x8000000000000000},
    {0.25, 0x4000000000000000},
    {0.1, 0x1999999999999A00},  // 0.1 is 0x1.999999999999Ap-4
};

TEST(Bernoulli, ThresholdIsExactScaledProbability) {
    for (const ThresholdCase& c : threshold_cases) {
        SCOPED_TRACE(c.p);
        rs::Xoshiro256pp below = xoshiro_next(c.threshold - 1);
        rs::Xoshiro256pp at = xoshiro_next(c.threshold);
        EXPECT_EQ(rs::bernoulli(below, c.p), std::optional<bool>(true));
        EXPECT_EQ(rs::bernoulli(at, c.p), std::optional<bool>(false));
    }
}

TEST(Bernoulli, ZeroDrawsOnceOneDrawsNothing) {
    rs::Xoshiro256pp rng = xoshiro_next(0);
    EXPECT_EQ(rs::bernoulli(rng, 0.0), std::optional<bool>(false));
    EXPECT_TRUE(same_state(rng, advanced(xoshiro_next(0), 1)));

    rng = rs::xoshiro_from_u64(0);
    EXPECT_EQ(rs::bernoulli(rng, 1.0), std::optional<bool>(true));
    EXPECT_TRUE(same_state(rng, rs::xoshiro_from_u64(0)));
}

TEST(Bernoulli, InvalidProbabilityIsRefusedWithoutDrawing) {
    const double invalid[] = {-0.1, 1.0000000000000002, 2.0, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double p : invalid) {
        SCOPED_TRACE(p);
        rs::Xoshiro256pp rng = rs::xoshiro_from_u64(0);
        EXPECT_EQ(rs::bernoulli(rng, p), std::nullopt);
        EXPECT_TRUE(same_state(rng, rs::xoshiro_from_u64(0)));
    }
}

TEST(UniformIndex, RejectsLowHalvesPastTheZone) {
    // n = 3: zone 0xBFFFFFFFFFFFFFFF. v = 2^62 gives 3v = 0xC000000000000000, rejected;
    // v = 0x5555555555555556 gives 3v = 2^64 + 2, accepted with high half 1.
    rs::ChaCha12Stream rng = chacha_next({0x00000000, 0x40000000, 0x55555556, 0x55555555}, 10);
    EXPECT_EQ(rs::uniform_index(rng, 3), 1u);
    EXPECT_EQ(rng.index, 14u);

    // n = 1: zone 2^63 - 1, so a draw of 2^63 or more is rejected even though the result is 0.
    rng = chacha_next({0x00000000, 0x80000000, 0xFFFFFFFF, 0x7FFFFFFF});
    EXPECT_EQ(rs::uniform_index(rng, 1), 0u);
    EXPECT_EQ(rng.index, 4u);

    // n = 2^64 - 1: zone 2^64 - 2; v = 2^64 - 1 gives low half 1, result 2^64 - 2.
    rng = chacha_next({0xFFFFFFFF, 0xFFFFFFFF});
    EXPECT_EQ(rs::uniform_index(rng, 0xFFFFFFFFFFFFFFFF), 0xFFFFFFFFFFFFFFFEu);
    EXPECT_EQ(rng.index, 2u);
}

TEST(UniformIndex, EmptyRangePanics) {
    rs::ChaCha12Stream rng = rs::chacha12_from_u64(0);
    expect_panic([&] { rs::uniform_index(rng, 0); }, "cannot sample empty range");
    EXPECT_EQ(rng.index, 64u);
}

TEST(UniformF32, MantissaBitsScaledByHigh) {
    // w = 0x80000000: mantissa 0x400000, f = 1.5, r = 0.5 * 10. w = 0xFFFFFFFF: the largest
    // f - 1 = 1 - 2^-23, still below high = 1.
    rs::ChaCha12Stream rng = chacha_next({0x80000000, 0xFFFFFFFF, 0x000001FF});
    EXPECT_EQ(rs::uniform_f32(rng, 10.0f), 5.0f);
    EXPECT_EQ(rs::uniform_f32(rng, 1.0f), 1.0f - 0x1p-23f);
    EXPECT_EQ(rs::uniform_f32(rng, 3.0f), 0.0f);  // the low 9 bits are dropped
    EXPECT_EQ(rng.index, 3u);
}

TEST(UniformF32, ProductRoundingUpToHighIsDrawnAgain) {
    // Below the smallest subnormal the product rounds to 0 or to high itself: f - 1 of
    // 1 - 2^-23 and of 0.75 both round up to high and are rejected; 0 is returned.
    const float high = std::numeric_limits<float>::denorm_min();
    rs::ChaCha12Stream rng = chacha_next({0xFFFFFFFF, 0xC0000000, 0x00000000});
    EXPECT_EQ(rs::uniform_f32(rng, high), 0.0f);
    EXPECT_EQ(rng.index, 3u);
}

TEST(UniformF32, InvalidBoundsPanic) {
    rs::ChaCha12Stream rng = rs::chacha12_from_u64(0);
    for (float high : {0.0f, -0.0f, -1.0f, -std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(high);
        expect_panic([&] { rs::uniform_f32(rng, high); }, "cannot sample empty range");
    }
    expect_panic([&] { rs::uniform_f32(rng, std::numeric_limits<float>::infinity()); },
                 "range overflow: cannot sample uniformly below an infinite bound");
    EXPECT_EQ(rng.index, 64u);
}

}  // namespace
