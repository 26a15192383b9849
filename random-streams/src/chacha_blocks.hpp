#pragma once
// The refill paths behind chacha_blocks: each computes four consecutive ChaCha blocks at
// once, the four blocks' rounds interleaved.
#include <cstdint>

// Metered code refills by SSE2, which every x86-64 processor has, and never asks the processor
// what it offers: its fuel and signature then depend on the binary alone. Other code chooses
// the fastest path at run time.
#if defined(__x86_64__) && !defined(KAZ_METERED)
#define KAZ_CHACHA_DISPATCH 1
#else
#define KAZ_CHACHA_DISPATCH 0
#endif

namespace random_streams::detail {

inline constexpr std::uint32_t sigma_words[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

using BlocksFn = void(const std::uint32_t (&key)[8], std::uint64_t counter, std::uint64_t stream_id,
                      unsigned double_rounds, std::uint32_t (&out)[64]);

BlocksFn chacha_blocks_portable;
#if defined(__x86_64__)
BlocksFn chacha_blocks_sse2;
#endif
#if KAZ_CHACHA_DISPATCH
BlocksFn chacha_blocks_avx2;  // built for AVX2 alone: call only where the processor has it
#endif

}  // namespace random_streams::detail
