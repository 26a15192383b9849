// Cost of metering on whole solves: the same generated instance through the metered and the
// unmetered plug-in, in this process.
//
//   BM_Solve/<plug-in>/<n>   one solve; the metered run also reports the fuel one solve takes
//   MeteredOverUnmetered/<n> both plug-ins solve in turn; ratio = metered time / unmetered
//   SolveOverFloor/5000      the floor kernel (floor_kernel.hpp) over as many rows as the
//                            solve's constructions add, then one metered solve; ratio =
//                            solve time / floor time
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "floor_kernel.hpp"
#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/boundary.hpp"
#include "kaz_host/plugin.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRounds = 22;

const kaz_host::Plugin& plugin(bool metered) {
    static const kaz_host::Plugin with_meter = kaz_host::Plugin::load(KAZ_METERED_PLUGIN);
    static const kaz_host::Plugin without = kaz_host::Plugin::load(KAZ_UNMETERED_PLUGIN);
    return metered ? with_meter : without;
}

struct Generated {
    knapsack::Challenge challenge;
    std::unique_ptr<kaz_host::ChallengeView> view;
};

// One instance of density 25 per n, generated on first use.
const Generated& instance(std::uint64_t n) {
    static std::map<std::uint64_t, Generated> cache;
    Generated& g = cache[n];
    if (!g.view) {
        knapsack::Seed seed{};
        seed[0] = 7;
        g.challenge = knapsack::generate_instance(seed, knapsack::Track{n, 25});
        g.view = std::make_unique<kaz_host::ChallengeView>(g.challenge);
    }
    return g;
}

struct SolveResult {
    double seconds;
    std::int64_t fuel;
    std::size_t items;
};

SolveResult solve(bool metered, const KazChallenge& challenge) {
    const kaz_host::Plugin& p = plugin(metered);
    constexpr std::int64_t kBudget = INT64_MAX / 2;
    p.set_fuel(kBudget);
    kaz_host::SolutionCollector collector;
    const KazSaveSolution save = collector.callback();
    const Clock::time_point start = Clock::now();
    kaz_host::OwnedError error = p.solve(challenge, save, nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (error) throw std::runtime_error("the solve failed");
    const std::size_t items = collector.items() ? collector.items()->size() : 0;
    return {seconds, kBudget - p.read_meters().fuel_remaining, items};
}

void BM_Solve(benchmark::State& state, bool metered) {
    const Generated& g = instance(static_cast<std::uint64_t>(state.range(0)));
    std::int64_t fuel = 0;
    for (auto _ : state) fuel = solve(metered, g.view->get()).fuel;
    if (metered) state.counters["fuel"] = static_cast<double>(fuel);
}
BENCHMARK_CAPTURE(BM_Solve, unmetered, false)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Solve, metered, true)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// Mean seconds of each side, alternating, so that both see the same machine load.
void report_ratio(benchmark::State& state, const char* over, double over_seconds,
                  const char* under, double under_seconds) {
    const double runs = static_cast<double>(state.iterations());
    state.counters[over] = over_seconds / runs;
    state.counters[under] = under_seconds / runs;
    state.counters["ratio"] = over_seconds / under_seconds;
}

void MeteredOverUnmetered(benchmark::State& state) {
    const Generated& g = instance(static_cast<std::uint64_t>(state.range(0)));
    double metered = 0, unmetered = 0;
    for (auto _ : state) {
        unmetered += solve(false, g.view->get()).seconds;
        metered += solve(true, g.view->get()).seconds;
    }
    report_ratio(state, "metered_s", metered, "unmetered_s", unmetered);
}
BENCHMARK(MeteredOverUnmetered)->Arg(1000)->Arg(5000)->MinTime(4)->Unit(benchmark::kMillisecond);

void SolveOverFloor(benchmark::State& state) {
    const Generated& g = instance(static_cast<std::uint64_t>(state.range(0)));
    // The constructions add about as many items as the solution holds.
    const std::size_t per_round = solve(true, g.view->get()).items;
    const floor_kernel::Workload work(g.challenge, kRounds, per_round);
    std::vector<std::int32_t> gain;
    double floor = 0, solved = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(floor_kernel::run(work, gain));
        floor += std::chrono::duration<double>(Clock::now() - start).count();
        solved += solve(true, g.view->get()).seconds;
    }
    report_ratio(state, "solve_s", solved, "floor_s", floor);
    state.counters["rows_per_round"] = static_cast<double>(per_round);
    state.SetLabel(floor_kernel::instruction_set());
}
BENCHMARK(SolveOverFloor)->Arg(5000)->MinTime(4)->Unit(benchmark::kMillisecond);

}  // namespace
