#include "random_streams/chacha12.hpp"

#include "chacha_blocks.hpp"
#include "kaz_rt/panic.hpp"


namespace random_streams {

ChaCha12Stream chacha12_from_u64(std::uint64_t x) {
    ChaCha12Stream rng{};
    // PCG32 step, taking the output from the advanced state.
    for (std::uint32_t& word : rng.key) {
        x = x * 6364136223846793005u + 11634580027462260723u;
        const auto xs = static_cast<std::uint32_t>(((x >> 18) ^ x) >> 27);
        const auto r = static_cast<unsigned>(x >> 59);
        word = (xs >> r) | (xs << ((32 - r) & 31));
    }
    rng.counter = 0;
    rng.stream_id = 0;
    rng.index = 64;
    rng.path = best_refill_path();
    return rng;
}

RefillPath best_refill_path() {
    // Vectorised refills follow.
    return RefillPath::portable;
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
    }
    KAZ_PANIC("ChaCha refill path %u is not built for this processor", static_cast<unsigned>(path));
}

void refill(ChaCha12Stream& rng) {
    chacha_blocks(rng.path, rng.key, rng.counter, rng.stream_id, 6, rng.buffer);
    rng.counter += 4;
}

}  // namespace random_streams
