// Plain C++ refill: the state is held word-major, four lanes per word, so the four blocks
// advance through each round together.
#include "chacha_blocks.hpp"

namespace random_streams::detail {
namespace {

using Lanes = std::uint32_t[4];

// Lane i of every operand belongs to block i and no step crosses lanes, so the four blocks stay
// independent. Each pair of shifts adds up to 32, which makes it a left rotation.
inline void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    for (unsigned i = 0; i < 4; ++i) {
        a[i] += b[i];
        d[i] ^= a[i];
        d[i] = (d[i] << 16) | (d[i] >> 16);
        c[i] += d[i];
        b[i] ^= c[i];
        b[i] = (b[i] << 12) | (b[i] >> 20);
        a[i] += b[i];
        d[i] ^= a[i];
        d[i] = (d[i] << 8) | (d[i] >> 24);
        c[i] += d[i];
        b[i] ^= c[i];
        b[i] = (b[i] << 7) | (b[i] >> 25);
    }
}

}  // namespace

void chacha_blocks_portable(const std::uint32_t (&key)[8], std::uint64_t counter,
                            std::uint64_t stream_id, unsigned double_rounds,
                            std::uint32_t (&out)[64]) {
    Lanes input[16];
    for (unsigned lane = 0; lane < 4; ++lane) {
        for (unsigned w = 0; w < 4; ++w) input[w][lane] = sigma_words[w];
        for (unsigned w = 0; w < 8; ++w) input[4 + w][lane] = key[w];
        // The sum is taken in 64 bits before it is split, so a carry reaches word 13: with counter
        // 0xFFFFFFFF, lane 1 gets word 12 = 0 and word 13 = 1.
        const std::uint64_t block = counter + lane;
        input[12][lane] = static_cast<std::uint32_t>(block);
        input[13][lane] = static_cast<std::uint32_t>(block >> 32);
        input[14][lane] = static_cast<std::uint32_t>(stream_id);
        input[15][lane] = static_cast<std::uint32_t>(stream_id >> 32);
    }
    // The rounds run on a copy because the untouched input is added back at the end.
    Lanes x[16];
    for (unsigned w = 0; w < 16; ++w)
        for (unsigned lane = 0; lane < 4; ++lane) x[w][lane] = input[w][lane];

    for (unsigned r = 0; r < double_rounds; ++r) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        // The first four calls mix the columns of the 4x4 state, these four its diagonals;
        // together they make one double round.
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }

    // Turns the word-major lanes into whole consecutive blocks: word 3 of block 2 lands in
    // out[35].
    for (unsigned lane = 0; lane < 4; ++lane)
        for (unsigned w = 0; w < 16; ++w) out[16 * lane + w] = x[w][lane] + input[w][lane];
}

}  // namespace random_streams::detail
