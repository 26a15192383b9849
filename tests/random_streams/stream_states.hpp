#pragma once
// Streams built in a chosen state, so a test knows the next words without running the code
// under test, plus a check for the panic message.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kaz_rt/panic.hpp"
#include "random_streams/random_streams.hpp"

namespace stream_states {

// A Xoshiro256++ state whose next 64-bit draw is exactly `next`: with s0 = 0 the output is
// rotl(s3, 23). s1 keeps the state non-zero when next is 0.
inline random_streams::Xoshiro256pp xoshiro_next(std::uint64_t next) {
    const std::uint64_t s3 = (next >> 23) | (next << 41);
    return {{0, next == 0 ? 1u : 0u, 0, s3}};
}

// A ChaCha12 stream whose buffer holds `words` starting at `index` (the rest as keyed).
inline random_streams::ChaCha12Stream chacha_next(std::initializer_list<std::uint32_t> words,
                                                  std::uint64_t index = 0) {
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(7);
    random_streams::refill(rng);
    rng.index = index;
    for (std::uint32_t w : words) rng.buffer[index++] = w;
    return rng;
}

inline bool same_state(const random_streams::Xoshiro256pp& a, const random_streams::Xoshiro256pp& b) {
    return std::memcmp(a.s, b.s, sizeof a.s) == 0;
}

template <class F>
void expect_panic(F&& f, const char* message) {
    try {
        f();
        ADD_FAILURE() << "expected the panic \"" << message << "\"";
    } catch (const kaz_rt::Panic& p) {
        EXPECT_STREQ(p.message, message);
    }
}

}  // namespace stream_states
