// Nanoseconds per draw of each stream and sampler, and ChaCha12 keystream throughput of each
// refill path.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "random_streams/random_streams.hpp"

namespace rs = random_streams;

namespace {

// The generator is seeded once, ahead of the timed loop, so set-up costs nothing per draw and each
// run times the same sequence. Taking the sampler as a template parameter lets the compiler inline
// it, and DoNotOptimize keeps the unused result from being discarded.
template <class Draw>
void run_xoshiro(benchmark::State& state, Draw draw) {
    rs::Xoshiro256pp rng = rs::xoshiro_from_u64(1);
    for (auto _ : state) benchmark::DoNotOptimize(draw(rng));
    state.SetItemsProcessed(state.iterations());
}

// Refills happen inside the timed loop here, so their cost is spread over the draws.
template <class Draw>
void run_chacha(benchmark::State& state, Draw draw) {
    rs::ChaCha12Stream rng = rs::chacha12_from_u64(1);
    for (auto _ : state) benchmark::DoNotOptimize(draw(rng));
    state.SetItemsProcessed(state.iterations());
}

void BM_Xoshiro_DrawU64(benchmark::State& s) { run_xoshiro(s, [](auto& r) { return rs::draw_u64(r); }); }
void BM_Xoshiro_DrawU32(benchmark::State& s) { run_xoshiro(s, [](auto& r) { return rs::draw_u32(r); }); }
void BM_Xoshiro_UniformU32_1_100(benchmark::State& s) {
    run_xoshiro(s, [](auto& r) { return rs::uniform_u32_inclusive(r, 1, 100); });
}
void BM_Xoshiro_Bernoulli_0_25(benchmark::State& s) {
    run_xoshiro(s, [](auto& r) { return *rs::bernoulli(r, 0.25); });
}
void BM_ChaCha_DrawU32(benchmark::State& s) { run_chacha(s, [](auto& r) { return rs::draw_u32(r); }); }
void BM_ChaCha_DrawU64(benchmark::State& s) { run_chacha(s, [](auto& r) { return rs::draw_u64(r); }); }
void BM_ChaCha_UniformIndex_1000(benchmark::State& s) {
    run_chacha(s, [](auto& r) { return rs::uniform_index(r, 1000); });
}
void BM_ChaCha_UniformF32(benchmark::State& s) {
    run_chacha(s, [](auto& r) { return rs::uniform_f32(r, 1.0f); });
}

BENCHMARK(BM_Xoshiro_DrawU64);
BENCHMARK(BM_Xoshiro_DrawU32);
BENCHMARK(BM_Xoshiro_UniformU32_1_100);
BENCHMARK(BM_Xoshiro_Bernoulli_0_25);
BENCHMARK(BM_ChaCha_DrawU32);
BENCHMARK(BM_ChaCha_DrawU64);
BENCHMARK(BM_ChaCha_UniformIndex_1000);
BENCHMARK(BM_ChaCha_UniformF32);

// One refill's worth of keystream (four 12-round blocks, 256 bytes) per iteration.
void BM_ChaCha12Keystream(benchmark::State& state) {
    const auto path = static_cast<rs::RefillPath>(state.range(0));
    // Checked before the first call, since running instructions the processor lacks would end the
    // whole program. SkipWithError only marks the run as failed, hence the explicit return.
    if (!rs::refill_path_supported(path)) {
        state.SkipWithError("refill path not supported by this processor");
        return;
    }
    const std::uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 64 words of 4 bytes are 256 bytes, room for four 64-byte blocks.
    std::uint32_t out[64];
    std::uint64_t counter = 0;
    for (auto _ : state) {
        rs::chacha_blocks(path, key, counter, 0, 6, out);
        benchmark::DoNotOptimize(out);
        // Each call makes four blocks, so the counter runs 0, 4, 8 and no iteration repeats the
        // last one's keystream.
        counter += 4;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * sizeof out);
}
// All three paths are registered whatever the processor; an unsupported one reports its error when
// run.
BENCHMARK(BM_ChaCha12Keystream)
    ->ArgName("path")
    ->Arg(static_cast<int>(rs::RefillPath::portable))
    ->Arg(static_cast<int>(rs::RefillPath::sse2))
    ->Arg(static_cast<int>(rs::RefillPath::avx2));

}  // namespace
