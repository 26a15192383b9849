// What a batch costs beyond its solves: a worker process per job, and the solve process the
// worker starts. Items per second are jobs per second.
#include <benchmark/benchmark.h>

#include <string>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/batch.hpp"
#include "kaz_host/runner.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;

struct Discard : kaz_host::BatchListener {
    void result(std::uint64_t, std::string_view) override {}
    void progress(std::size_t, std::size_t) override {}
};

constexpr std::size_t jobs_per_batch = 64;

void run(benchmark::State& state, const kaz_host::BatchJob& job) {
    const kaz_host::BatchIndices indices{jobs_per_batch, {}};
    Discard discard;
    for (auto _ : state)
        kaz_host::run_batch(indices, static_cast<unsigned>(state.range(0)), job, discard);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * jobs_per_batch));
}

// A job that does nothing: the worker process alone.
void BM_EmptyJobs(benchmark::State& state) {
    run(state, [](std::uint64_t) { return std::string("{}"); });
}
BENCHMARK(BM_EmptyJobs)->Arg(1)->Arg(4)->UseRealTime();

// A metered solve of a small generated instance, as `kaz bench` runs it.
void BM_SmallSolves(benchmark::State& state) {
    run(state, [](std::uint64_t index) {
        knapsack::Seed seed{};
        seed[0] = static_cast<std::uint8_t>(index);
        knapsack::Challenge challenge = knapsack::generate_instance(seed, knapsack::Track{50, 25});
        kaz_host::SolveOutcome outcome = kaz_host::run_solve(
            kaz_host::SolveRequest{PLUGIN, challenge, std::nullopt, 1'000'000'000});
        return std::string(kaz_host::status_name(outcome.status));
    });
}
BENCHMARK(BM_SmallSolves)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
