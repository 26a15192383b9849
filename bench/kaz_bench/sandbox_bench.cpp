// What confining the solve process costs: the same metered solve with and without the sandbox,
// one after the other in each iteration, so that both meet the same load on the machine.
// Counters: the mean wall time of each and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/runner.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;

double seconds_of(const kaz_host::SolveRequest& request) {
    auto start = std::chrono::steady_clock::now();
    kaz_host::SolveOutcome outcome = kaz_host::run_solve(request);
    benchmark::DoNotOptimize(outcome);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SandboxCost(benchmark::State& state) {
    knapsack::Seed seed{};
    knapsack::Challenge challenge = knapsack::generate_instance(
        seed, knapsack::Track{static_cast<std::uint64_t>(state.range(0)), 25});
    kaz_host::SolveRequest confined{PLUGIN, challenge, std::nullopt, 1'000'000'000'000};
    kaz_host::SolveRequest unconfined = confined;
    unconfined.sandbox.enabled = false;
    double with = 0, without = 0;
    for (auto _ : state) {
        with += seconds_of(confined);
        without += seconds_of(unconfined);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["confined_ms"] = 1e3 * with / n;
    state.counters["unconfined_ms"] = 1e3 * without / n;
    state.counters["ratio"] = with / without;
}
BENCHMARK(BM_SandboxCost)->Arg(50)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
