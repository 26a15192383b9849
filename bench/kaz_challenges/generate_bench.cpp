// generate_instance against the bare Xoshiro256++ draws it consumes. BM_GenerateInstance's
// counter vs_bare_draws is the ratio of the two times, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "kaz_challenges/knapsack.hpp"

namespace {

using kaz_challenges::knapsack::generate_instance;
using kaz_challenges::knapsack::Seed;
using kaz_challenges::knapsack::Track;
using random_streams::Xoshiro256pp;
using Clock = std::chrono::steady_clock;

// Shared by both benchmarks, so that their draw counts belong to the same kind of instance.
constexpr std::uint32_t density = 25;

Seed bench_seed() {
    Seed seed;
    // Bytes 1, 4, 7 and so on: a fixed seed, so that the instance and its draw count repeat from
    // run to run.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 1);
    return seed;
}

// This must start the stream just as the generator does, or draws_consumed would not meet the
// state it looks for.
Xoshiro256pp seeded(const Seed& seed) {
    std::uint8_t bytes[32];
    std::memcpy(bytes, seed.data(), 32);
    return random_streams::xoshiro_from_seed(bytes);
}

// The draws one generation consumes: step a fresh stream until it reaches the state the
// generator left.
std::uint64_t draws_consumed(const Seed& seed, const Track& track) {
    Xoshiro256pp after;
    generate_instance(seed, track, after);
    Xoshiro256pp stream = seeded(seed);
    std::uint64_t draws = 0;
    // Whole states are compared, not outputs. The loop has no bound of its own: it ends because
    // the generator moved the same stream on by draw_u64 steps, so a change to its seeding or
    // stepping has to be mirrored here. A generation that drew nothing gives 0.
    while (std::memcmp(stream.s, after.s, sizeof stream.s) != 0) {
        random_streams::draw_u64(stream);
        ++draws;
    }
    return draws;
}

std::uint64_t bare_draws(const Seed& seed, std::uint64_t draws) {
    Xoshiro256pp stream = seeded(seed);
    std::uint64_t sink = 0;
    // Folding each draw into the result keeps the compiler from dropping the loop.
    for (std::uint64_t i = 0; i < draws; ++i) sink ^= random_streams::draw_u64(stream);
    return sink;
}

// Seconds of the fastest of a few runs of the bare draws.
double bare_seconds(const Seed& seed, std::uint64_t draws) {
    // Longer than a run can plausibly take, so the first run replaces it.
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(bare_draws(seed, draws));
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void BM_GenerateInstance(benchmark::State& state) {
    const Track track{static_cast<std::uint64_t>(state.range(0)), density};
    const Seed seed = bench_seed();
    // Counting generates the instance once and then replays its stream, so it is done before the
    // clock starts.
    const std::uint64_t draws = draws_consumed(seed, track);
    const double bare = bare_seconds(seed, draws);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(generate_instance(seed, track));
    // Mean seconds per generation, set against the fastest bare run: 30 ms here over 10 ms bare
    // would give vs_bare_draws 3.
    const double each = std::chrono::duration<double>(Clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    state.counters["draws"] = static_cast<double>(draws);
    state.counters["vs_bare_draws"] = each / bare;
}

void BM_BareDraws(benchmark::State& state) {
    const Track track{static_cast<std::uint64_t>(state.range(0)), density};
    const Seed seed = bench_seed();
    const std::uint64_t draws = draws_consumed(seed, track);
    // Each iteration seeds a fresh stream, so the time includes one seeding besides the draws.
    for (auto _ : state) benchmark::DoNotOptimize(bare_draws(seed, draws));
    state.counters["draws"] = static_cast<double>(draws);
}

BENCHMARK(BM_GenerateInstance)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDraws)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
