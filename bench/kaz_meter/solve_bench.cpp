// Cost of metering on whole solves: the same generated instance through the metered and the
// unmetered plug-in. The metered run also reports the fuel one solve takes.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/boundary.hpp"
#include "kaz_host/plugin.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;

const kaz_host::Plugin& plugin(bool metered) {
    static const kaz_host::Plugin with_meter = kaz_host::Plugin::load(KAZ_METERED_PLUGIN);
    static const kaz_host::Plugin without = kaz_host::Plugin::load(KAZ_UNMETERED_PLUGIN);
    return metered ? with_meter : without;
}

void BM_Solve(benchmark::State& state, bool metered) {
    const kaz_host::Plugin& p = plugin(metered);
    knapsack::Seed seed{};
    seed[0] = 7;
    const knapsack::Challenge challenge =
        knapsack::generate_instance(seed, knapsack::Track{static_cast<std::uint64_t>(state.range(0)), 25});
    const kaz_host::ChallengeView view(challenge);
    constexpr std::int64_t kBudget = INT64_MAX / 2;
    std::int64_t fuel_per_solve = 0;
    for (auto _ : state) {
        p.set_fuel(kBudget);
        kaz_host::SolutionCollector collector;
        KazSaveSolution save = collector.callback();
        kaz_host::OwnedError error = p.solve(view.get(), save, nullptr);
        if (error) state.SkipWithError("the solve failed");
        fuel_per_solve = kBudget - p.read_meters().fuel_remaining;
    }
    if (metered) state.counters["fuel"] = static_cast<double>(fuel_per_solve);
}

BENCHMARK_CAPTURE(BM_Solve, unmetered, false)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Solve, metered, true)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
