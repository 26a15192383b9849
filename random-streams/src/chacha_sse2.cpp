// SSE2 refill: sixteen registers, one per state word, each holding that word of all four
// blocks; a 4x4 transpose per row of words puts the blocks back in order.
#include <emmintrin.h>

#include "chacha_blocks.hpp"

namespace random_streams::detail {
namespace {

// SSE2 has no rotate instruction, so two opposite shifts are joined; N and 32 - N together cover
// the whole word.
template <int N>
inline __m128i rotl(__m128i v) {
    return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

// Rotating by 16 just swaps the two halves of each 32-bit lane. 0xB1 picks 16-bit parts in the
// order 1, 0, 3, 2; the low shuffle serves lanes 0 and 1, the high one lanes 2 and 3.
template <>
inline __m128i rotl<16>(__m128i v) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
}

inline void quarter_round(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    a = _mm_add_epi32(a, b);
    d = rotl<16>(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d);
    b = rotl<12>(_mm_xor_si128(b, c));
    a = _mm_add_epi32(a, b);
    d = rotl<8>(_mm_xor_si128(d, a));
    c = _mm_add_epi32(c, d);
    b = rotl<7>(_mm_xor_si128(b, c));
}

// Adds the lane number before shifting, so the high word sees the carry. For counter 0xFFFFFFFF,
// shift 0 gives 0xFFFFFFFF, 0, 1, 2 and shift 32 gives 0, 1, 1, 1.
inline __m128i lanes(std::uint64_t counter, unsigned shift) {
    auto word = [&](unsigned lane) { return static_cast<int>((counter + lane) >> shift); };
    // The intrinsic takes its highest lane first, hence the reversed order that puts block 0 in
    // lane 0.
    return _mm_set_epi32(word(3), word(2), word(1), word(0));
}

}  // namespace

// Gives the same 64 words as chacha_blocks_portable for the same arguments; a change to the layout
// or rounds of one must be made in the other.
void chacha_blocks_sse2(const std::uint32_t (&key)[8], std::uint64_t counter,
                        std::uint64_t stream_id, unsigned double_rounds,
                        std::uint32_t (&out)[64]) {
    __m128i input[16];
    for (unsigned w = 0; w < 4; ++w) input[w] = _mm_set1_epi32(static_cast<int>(sigma_words[w]));
    for (unsigned w = 0; w < 8; ++w) input[4 + w] = _mm_set1_epi32(static_cast<int>(key[w]));
    input[12] = lanes(counter, 0);
    input[13] = lanes(counter, 32);
    input[14] = _mm_set1_epi32(static_cast<int>(stream_id));
    input[15] = _mm_set1_epi32(static_cast<int>(stream_id >> 32));

    __m128i x[16];
    for (unsigned w = 0; w < 16; ++w) x[w] = input[w];
    for (unsigned r = 0; r < double_rounds; ++r) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }

    for (unsigned w = 0; w < 16; w += 4) {
        const __m128i a = _mm_add_epi32(x[w], input[w]);
        const __m128i b = _mm_add_epi32(x[w + 1], input[w + 1]);
        const __m128i c = _mm_add_epi32(x[w + 2], input[w + 2]);
        const __m128i d = _mm_add_epi32(x[w + 3], input[w + 3]);
        const __m128i ab_lo = _mm_unpacklo_epi32(a, b);  // a0 b0 a1 b1
        const __m128i cd_lo = _mm_unpacklo_epi32(c, d);
        const __m128i ab_hi = _mm_unpackhi_epi32(a, b);  // a2 b2 a3 b3
        const __m128i cd_hi = _mm_unpackhi_epi32(c, d);
        // dst counts in steps of four words, so dst + 4 is the same row one block later: with w =
        // 4, block 1 receives out[20] to out[23]. The stores are unaligned because out promises
        // only the alignment of a 32-bit integer.
        auto* dst = reinterpret_cast<__m128i*>(out + w);
        _mm_storeu_si128(dst + 0, _mm_unpacklo_epi64(ab_lo, cd_lo));   // block 0
        _mm_storeu_si128(dst + 4, _mm_unpackhi_epi64(ab_lo, cd_lo));   // block 1
        _mm_storeu_si128(dst + 8, _mm_unpacklo_epi64(ab_hi, cd_hi));   // block 2
        _mm_storeu_si128(dst + 12, _mm_unpackhi_epi64(ab_hi, cd_hi));  // block 3
    }
}

}  // namespace random_streams::detail
