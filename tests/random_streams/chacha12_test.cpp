// Keys and keystream words come from an independent Python implementation of the PCG32
// expansion and the ChaCha block function; the 20-round block is the RFC 8439 test vector.
#include "random_streams/chacha12.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "random_streams/xoshiro256pp.hpp"

namespace rs = random_streams;

namespace {

// Candidates only; supported_paths() below filters them.
const rs::RefillPath all_paths[] = {rs::RefillPath::portable, rs::RefillPath::sse2,
                                    rs::RefillPath::avx2};

// A path that refill_path_supported() refuses is left out instead of failing the test, since a CPU
// cannot run SSE2 or AVX2 instructions it lacks.
std::vector<rs::RefillPath> supported_paths() {
    std::vector<rs::RefillPath> paths;
    for (rs::RefillPath p : all_paths)
        if (rs::refill_path_supported(p)) paths.push_back(p);
    return paths;
}

// One seed x and what chacha12_from_u64(x) must lead to: the key, then keystream words 0 to 3 and
// 63 to 65, counted from 0. The last three sit around the end of the 64-word buffer.
struct KeyedCase {
    std::uint64_t x;
    std::array<std::uint32_t, 8> key;
    std::array<std::uint32_t, 4> first_words;
    std::uint32_t word63, word64, word65;  // last of the first buffer, first two of the next
};

const KeyedCase keyed_cases[] = {
    {0,
     {0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06, 0xe3a3d0d0, 0x67e71733, 0x72ea9bf2, 0xfe7d8ad7},
     {0xcd2c6f7f, 0xbb2a3fb2, 0x8e27697b, 0xc6017c94},
     0xfa202be2, 0x4c0bcc72, 0xeadd98ee},
    {1,
     {0x721dd8ea, 0x4e10265d, 0xf83b9c89, 0x2e78ce42, 0xda03d3ba, 0xc2d29799, 0xac560212, 0x1bfb6673},
     {0xd3301861, 0xf9681a64, 0xcc0d694a, 0xb0f4d125},
     0x3c25aa00, 0x06cc05a3, 0xf4c4c9f5},
    {0xdeadbeef,
     {0xc61ca12d, 0x00784330, 0xbae63483, 0xdb947f58, 0x3e8e1f28, 0xf1967ba2, 0xd2422072, 0x820741e4},
     {0xd379d55f, 0x922ad30e, 0xd7a49e60, 0x1b0ae3df},
     0x85e41643, 0xc391bcb8, 0x55a79510},
};

TEST(ChaCha12Stream, KeyedByPcg32FromTheAdvancedState) {
    for (const KeyedCase& c : keyed_cases) {
        SCOPED_TRACE(c.x);
        const rs::ChaCha12Stream rng = rs::chacha12_from_u64(c.x);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(rng.key[i], c.key[i]);
        EXPECT_EQ(rng.counter, 0u);
        EXPECT_EQ(rng.stream_id, 0u);
        // 64 is one past the last buffer word and marks the buffer as used up, so the first draw
        // has to refill, starting at block 0.
        EXPECT_EQ(rng.index, 64u);
    }
}

TEST(ChaCha12Stream, FreshStreamDraws) {
    for (const KeyedCase& c : keyed_cases) {
        SCOPED_TRACE(c.x);
        rs::ChaCha12Stream rng = rs::chacha12_from_u64(c.x);
        EXPECT_EQ(rs::draw_u32(rng), c.first_words[0]);
        EXPECT_EQ(rng.index, 1u);
        // The counter counts 16-word blocks and one refill makes four, so a single draw already
        // moves it from 0 to 4.
        EXPECT_EQ(rng.counter, 4u);
        EXPECT_EQ(rs::draw_u32(rng), c.first_words[1]);

        rng = rs::chacha12_from_u64(c.x);
        // The earlier word is the low half: x = 0 gives 0xbb2a3fb2cd2c6f7f. Widening comes before
        // the shift because shifting a 32-bit value by 32 is undefined.
        EXPECT_EQ(rs::draw_u64(rng), c.first_words[0] | std::uint64_t{c.first_words[1]} << 32);
        EXPECT_EQ(rng.index, 2u);
        EXPECT_EQ(rng.counter, 4u);
        EXPECT_EQ(rs::draw_u64(rng), c.first_words[2] | std::uint64_t{c.first_words[3]} << 32);
        EXPECT_EQ(rng.index, 4u);
    }
}

TEST(ChaCha12Stream, Draw64StraddlesTheBufferEnd) {
    for (const KeyedCase& c : keyed_cases) {
        SCOPED_TRACE(c.x);
        rs::ChaCha12Stream rng = rs::chacha12_from_u64(c.x);
        for (int i = 0; i < 63; ++i) rs::draw_u32(rng);
        // One word is left unread. The checks below mean nothing from another position, hence
        // ASSERT.
        ASSERT_EQ(rng.index, 63u);
        // The old buffer's last word is the low half, the new buffer's first the high half:
        // 0x4c0bcc72fa202be2 for x = 0.
        EXPECT_EQ(rs::draw_u64(rng), c.word63 | std::uint64_t{c.word64} << 32);
        EXPECT_EQ(rng.index, 1u);
        EXPECT_EQ(rng.counter, 8u);  // exactly one more refill
        EXPECT_EQ(rs::draw_u32(rng), c.word65);  // no word skipped
    }
}

TEST(ChaCha12Stream, Draw64AtTheEndRefillsAndTakesTwoNewWords) {
    const KeyedCase& c = keyed_cases[0];
    rs::ChaCha12Stream rng = rs::chacha12_from_u64(c.x);
    for (int i = 0; i < 64; ++i) rs::draw_u32(rng);
    // With no word left over, both halves come from the second buffer: 0xeadd98ee4c0bcc72. Counter
    // 8 below stands for two refills in all.
    EXPECT_EQ(rs::draw_u64(rng), c.word64 | std::uint64_t{c.word65} << 32);
    EXPECT_EQ(rng.index, 2u);
    EXPECT_EQ(rng.counter, 8u);
}

// RFC 8439 section 2.3.2: key 00 01 .. 1f, block count 1, nonce 00:00:00:09 00:00:00:4a
// 00:00:00:00. As input words 12..15 these are 1, 0x09000000, 0x4a000000, 0: a 64-bit
// counter 0x0900000000000001 and a 64-bit stream id 0x4a000000.
TEST(ChaChaBlocks, TwentyRoundsReproduceRfc8439Block) {
    const std::uint32_t key[8] = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                  0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};
    const std::uint32_t expected[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                        0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                        0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                        0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    // The portable path is checked here too, because the comparison test below takes it as the
    // reference.
    for (rs::RefillPath path : supported_paths()) {
        SCOPED_TRACE(static_cast<int>(path));
        std::uint32_t out[64];
        // 10 counts double rounds, so this is 20 rounds. The call fills four blocks, and only the
        // first, words 0 to 15, has the test vector's block count.
        rs::chacha_blocks(path, key, 0x0900000000000001, 0x4a000000, 10, out);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << "word " << i;
    }
}

TEST(ChaChaBlocks, VectorisedPathsEqualPortable) {
    rs::Xoshiro256pp keys = rs::xoshiro_from_u64(99);
    std::vector<std::uint64_t> counters;
    for (std::uint64_t c = 0; c < 256; ++c) counters.push_back(c);
    // Counters whose four blocks cross 2^32 (carry into the high word) and wrap 2^64.
    for (std::uint64_t c = 0xFFFFFFF8; c <= 0x100000004; ++c) counters.push_back(c);
    // Ends when c wraps to 0 after the largest value; a condition of c <= maximum would hold for
    // ever.
    for (std::uint64_t c = 0xFFFFFFFFFFFFFFF8; c != 0; ++c) counters.push_back(c);
    for (int i = 0; i < 256; ++i) counters.push_back(rs::draw_u64(keys));

    for (rs::RefillPath path : supported_paths()) {
        if (path == rs::RefillPath::portable) continue;
        SCOPED_TRACE(static_cast<int>(path));
        for (std::uint64_t counter : counters) {
            std::uint32_t key[8];
            for (std::uint32_t& k : key) k = rs::draw_u32(keys);
            // Counters divisible by 3 keep the stream id at 0, as in a fresh stream; the others
            // get a drawn 64-bit id.
            const std::uint64_t stream_id = counter % 3 == 0 ? 0 : rs::draw_u64(keys);
            // 6 double rounds are the 12 rounds of ChaCha12, 10 the 20 of the RFC test.
            for (unsigned double_rounds : {6u, 10u}) {
                std::uint32_t expected[64], actual[64];
                rs::chacha_blocks(rs::RefillPath::portable, key, counter, stream_id, double_rounds,
                                  expected);
                rs::chacha_blocks(path, key, counter, stream_id, double_rounds, actual);
                for (int w = 0; w < 64; ++w)
                    ASSERT_EQ(actual[w], expected[w]) << "counter " << counter << " word " << w;
            }
        }
    }
}

TEST(ChaChaBlocks, StreamUsesTheBestSupportedPath) {
    EXPECT_TRUE(rs::refill_path_supported(rs::RefillPath::portable));
    EXPECT_TRUE(rs::refill_path_supported(rs::best_refill_path()));
    // The path is stored in the stream when it is built, so it can be checked before a draw.
    EXPECT_EQ(rs::chacha12_from_u64(0).path, rs::best_refill_path());
}

}  // namespace
