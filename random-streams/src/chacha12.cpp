/*
 * Creates ChaCha12 streams from a 64-bit seed and picks the code that fills their buffers.
 * chacha12_from_u64 expands the seed into the key, stores the chosen path and marks the buffer
 * empty, so the first draw calls refill. refill hands the stored path to chacha_blocks, which
 * selects the portable, SSE2 or AVX2 routine.
 */
#include "random_streams/chacha12.hpp"

#include "chacha_blocks.hpp"
#include "kaz_rt/panic.hpp"

#if KAZ_CHACHA_DISPATCH
#include <cpuid.h>
#endif

namespace random_streams {

ChaCha12Stream chacha12_from_u64(std::uint64_t x) {
    ChaCha12Stream rng{};
    // PCG32 step, taking the output from the advanced state.
    for (std::uint32_t& word : rng.key) {
        x = x * 6364136223846793005u + 11634580027462260723u;
        const auto xs = static_cast<std::uint32_t>(((x >> 18) ^ x) >> 27);
        const auto r = static_cast<unsigned>(x >> 59);
        // The mask matters when r is 0: a shift by 32 would be undefined, while a shift by 0
        // leaves the word as xs.
        word = (xs >> r) | (xs << ((32 - r) & 31));
    }
    rng.counter = 0;
    rng.stream_id = 0;
    rng.index = 64;
    rng.path = best_refill_path();
    return rng;
}

RefillPath best_refill_path() {
#if KAZ_CHACHA_DISPATCH
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return RefillPath::portable;
    // Read now, because the later cpuid query overwrites edx.
    const bool sse2 = (edx & bit_SSE2) != 0;
    // AVX2 needs the instructions and an operating system that saves the YMM registers.
    if ((ecx & bit_OSXSAVE) && (ecx & bit_AVX)) {
        // xgetbv is an illegal instruction unless OSXSAVE is set, hence the test around it.
        unsigned xcr0_low, xcr0_high;
        __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
        const bool ymm_saved = (xcr0_low & 0x6) == 0x6;
        if (ymm_saved && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2))
            return RefillPath::avx2;
    }
    return sse2 ? RefillPath::sse2 : RefillPath::portable;
#elif defined(__x86_64__)
    return RefillPath::sse2;
#else
    return RefillPath::portable;
#endif
}

bool refill_path_supported(RefillPath path) {
    // Each path's instructions are a subset of the next one's.
    return path <= best_refill_path();
}

void chacha_blocks(RefillPath path, const std::uint32_t (&key)[8], std::uint64_t counter,
                   std::uint64_t stream_id, unsigned double_rounds, std::uint32_t (&out)[64]) {
    switch (path) {
        case RefillPath::portable:
            return detail::chacha_blocks_portable(key, counter, stream_id, double_rounds, out);
        case RefillPath::sse2:
#if defined(__x86_64__)
            return detail::chacha_blocks_sse2(key, counter, stream_id, double_rounds, out);
#else
            break;
#endif
        case RefillPath::avx2:
#if KAZ_CHACHA_DISPATCH
            return detail::chacha_blocks_avx2(key, counter, stream_id, double_rounds, out);
#else
            break;
#endif
    }
    KAZ_PANIC("ChaCha refill path %u is not built into this code", static_cast<unsigned>(path));
}

void refill(ChaCha12Stream& rng) {
    // Six double rounds make the 12 rounds. The first refill uses counters 0 to 3, so the next
    // must start at 4.
    chacha_blocks(rng.path, rng.key, rng.counter, rng.stream_id, 6, rng.buffer);
    rng.counter += 4;
}

}  // namespace random_streams
