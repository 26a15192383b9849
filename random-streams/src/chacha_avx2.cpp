// AVX2 refill: a register holds one row of the state for two blocks (one per 128-bit
// half), so two register sets carry the four blocks; diagonal rounds rotate the rows
// within each half. Left out of metered code (chacha_blocks.hpp).
#include "chacha_blocks.hpp"

#if KAZ_CHACHA_DISPATCH
#include <immintrin.h>

#define KAZ_AVX2 __attribute__((target("avx2")))

namespace random_streams::detail {
namespace {

template <int N>
KAZ_AVX2 inline __m256i rotl(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
}

// Rotations by whole bytes are a byte shuffle within each 32-bit word.
KAZ_AVX2 inline __m256i rotl_bytes(__m256i v, __m256i order) { return _mm256_shuffle_epi8(v, order); }

struct Rows {
    __m256i a, b, c, d;
};

KAZ_AVX2 inline void column_step(Rows& s, __m256i rot16, __m256i rot8) {
    s.a = _mm256_add_epi32(s.a, s.b);
    s.d = rotl_bytes(_mm256_xor_si256(s.d, s.a), rot16);
    s.c = _mm256_add_epi32(s.c, s.d);
    s.b = rotl<12>(_mm256_xor_si256(s.b, s.c));
    s.a = _mm256_add_epi32(s.a, s.b);
    s.d = rotl_bytes(_mm256_xor_si256(s.d, s.a), rot8);
    s.c = _mm256_add_epi32(s.c, s.d);
    s.b = rotl<7>(_mm256_xor_si256(s.b, s.c));
}

// Rows b, c, d turned left by 1, 2, 3 words put each diagonal in a column.
KAZ_AVX2 inline void to_diagonals(Rows& s) {
    s.b = _mm256_shuffle_epi32(s.b, 0x39);
    s.c = _mm256_shuffle_epi32(s.c, 0x4E);
    s.d = _mm256_shuffle_epi32(s.d, 0x93);
}

KAZ_AVX2 inline void to_columns(Rows& s) {
    s.b = _mm256_shuffle_epi32(s.b, 0x93);
    s.c = _mm256_shuffle_epi32(s.c, 0x4E);
    s.d = _mm256_shuffle_epi32(s.d, 0x39);
}

// Row 3 of blocks `first` (low half) and `first + 1` (high half).
KAZ_AVX2 inline __m256i counter_row(std::uint64_t first, std::uint64_t stream_id) {
    const std::uint64_t second = first + 1;
    return _mm256_set_epi64x(static_cast<long long>(stream_id), static_cast<long long>(second),
                             static_cast<long long>(stream_id), static_cast<long long>(first));
}

KAZ_AVX2 inline void store_pair(const Rows& s, const Rows& in, std::uint32_t* out) {
    const __m256i a = _mm256_add_epi32(s.a, in.a);
    const __m256i b = _mm256_add_epi32(s.b, in.b);
    const __m256i c = _mm256_add_epi32(s.c, in.c);
    const __m256i d = _mm256_add_epi32(s.d, in.d);
    auto* dst = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(dst + 0, _mm256_permute2x128_si256(a, b, 0x20));  // first block
    _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(c, d, 0x20));
    _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(a, b, 0x31));  // second block
    _mm256_storeu_si256(dst + 3, _mm256_permute2x128_si256(c, d, 0x31));
}

}  // namespace

KAZ_AVX2 void chacha_blocks_avx2(const std::uint32_t (&key)[8], std::uint64_t counter,
                                 std::uint64_t stream_id, unsigned double_rounds,
                                 std::uint32_t (&out)[64]) {
    __m256i rot16 = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2,
                                          13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
    __m256i rot8 = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3,
                                         14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
    // Hide the masks from the optimiser: knowing them, it turns the 16-bit rotation into two
    // word shuffles and folds the diagonal shuffles into the rotations, which lengthens every
    // round's dependency chain (measured about 1.6 times slower).
    __asm__("" : "+x"(rot16), "+x"(rot8));
    const __m256i sigma =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sigma_words)));
    const __m256i key_low =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key)));
    const __m256i key_high =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 4)));

    const Rows in01{sigma, key_low, key_high, counter_row(counter, stream_id)};
    const Rows in23{sigma, key_low, key_high, counter_row(counter + 2, stream_id)};
    Rows s01 = in01;
    Rows s23 = in23;
    for (unsigned r = 0; r < double_rounds; ++r) {
        column_step(s01, rot16, rot8);
        column_step(s23, rot16, rot8);
        to_diagonals(s01);
        to_diagonals(s23);
        column_step(s01, rot16, rot8);
        column_step(s23, rot16, rot8);
        to_columns(s01);
        to_columns(s23);
    }
    store_pair(s01, in01, out);
    store_pair(s23, in23, out + 32);
}

}  // namespace random_streams::detail

#endif  // KAZ_CHACHA_DISPATCH
