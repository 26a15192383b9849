#pragma once
// ChaCha with 12 rounds, keyed by PCG32 expansion, read through a buffer of four blocks.
#include <cstdint>

namespace random_streams {

// How a refill computes its four blocks. Chosen once when a stream is created and kept in
// the stream, so that a solve holds no hidden state and repeats itself exactly.
enum class RefillPath : std::uint8_t { portable, sse2, avx2 };

struct ChaCha12Stream {
    std::uint32_t key[8];
    std::uint64_t counter;    // block counter of the next refill
    std::uint64_t stream_id;  // nonce, always 0
    std::uint32_t buffer[64];
    std::uint64_t index;      // next unread word; 64 = empty
    RefillPath path;
};

ChaCha12Stream chacha12_from_u64(std::uint64_t x);

// The fastest path this code takes here. Metered code takes SSE2 on every x86-64 processor,
// so that its fuel and signature depend on the binary alone; other code asks the processor
// and the operating system (cpuid, and xgetbv for AVX2).
RefillPath best_refill_path();
bool refill_path_supported(RefillPath path);

// Four consecutive ChaCha blocks with counters counter..counter+3 into out[0..63], each block
// 2 * double_rounds rounds. The path must be supported here (refill_path_supported).
void chacha_blocks(RefillPath path, const std::uint32_t (&key)[8], std::uint64_t counter,
                   std::uint64_t stream_id, unsigned double_rounds, std::uint32_t (&out)[64]);

// Fills the buffer with the next four blocks and advances the counter; index is the caller's.
void refill(ChaCha12Stream& rng);

inline std::uint32_t draw_u32(ChaCha12Stream& rng) {
    if (rng.index >= 64) {
        refill(rng);
        rng.index = 0;
    }
    return rng.buffer[rng.index++];
}

inline std::uint64_t draw_u64(ChaCha12Stream& rng) {
    if (rng.index < 63) {
        const std::uint64_t result =
            rng.buffer[rng.index] | (std::uint64_t{rng.buffer[rng.index + 1]} << 32);
        rng.index += 2;
        return result;
    }
    // Straddling the end: low half from the old buffer's last word, no word skipped.
    const bool straddle = rng.index == 63;
    const std::uint64_t low = rng.buffer[63];
    refill(rng);
    if (straddle) {
        rng.index = 1;
        return low | (std::uint64_t{rng.buffer[0]} << 32);
    }
    rng.index = 2;
    return rng.buffer[0] | (std::uint64_t{rng.buffer[1]} << 32);
}

}  // namespace random_streams
