// Cost of metering on whole solves: the same generated instance through the metered and the
// unmetered plug-in, in this process.
//
//   BM_Solve/<plug-in>/<n>   one solve; the metered run also reports the fuel one solve takes
//   MeteredOverUnmetered/<n> both plug-ins solve in turn; ratio = metered time / unmetered
//   SolveOverFloor/5000      the floor kernel (floor_kernel.hpp) over as many rows as the
//                            solve's constructions add, then one metered solve; ratio =
//                            solve time / floor time
// Each ratio is of the fastest run of each side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

constexpr std::size_t rounds = 22;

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
    std::int64_t fuel;
    std::size_t items;
};

SolveResult solve(bool metered, const KazChallenge& challenge) {
    const kaz_host::Plugin& p = plugin(metered);
    constexpr std::int64_t budget = INT64_MAX / 2;
    p.set_fuel(budget);
    kaz_host::SolutionCollector collector;
    const KazSaveSolution save = collector.callback();
    kaz_host::OwnedError error = p.solve(challenge, save, nullptr);
    if (error) throw std::runtime_error("the solve failed");
    const std::size_t items = collector.items() ? collector.items()->size() : 0;
    return {budget - p.read_meters().fuel_remaining, items};
}

void BM_Solve(benchmark::State& state, bool metered) {
    const Generated& g = instance(static_cast<std::uint64_t>(state.range(0)));
    std::int64_t fuel = 0;
    for (auto _ : state) fuel = solve(metered, g.view->get()).fuel;
    if (metered) state.counters["fuel"] = static_cast<double>(fuel);
}
BENCHMARK_CAPTURE(BM_Solve, unmetered, false)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Solve, metered, true)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

// Two sides timed in turn, so that both meet the same machine load; each side counts its
// fastest run, the least disturbed by whatever else the machine does.
class Pair {
public:
    Pair(const char* over, const char* under) : over_(over), under_(under) {}
    template <class F>
    void over(F f) { time(f, over_best_); }
    template <class F>
    void under(F f) { time(f, under_best_); }
    void report(benchmark::State& state) const {
        state.counters[over_] = over_best_;
        state.counters[under_] = under_best_;
        state.counters["ratio"] = over_best_ / under_best_;
    }

private:
    template <class F>
    static void time(F f, double& best) {
        const Clock::time_point start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    const char* over_;
    const char* under_;
    double over_best_ = INFINITY;
    double under_best_ = INFINITY;
};

void MeteredOverUnmetered(benchmark::State& state) {
    const Generated& g = instance(static_cast<std::uint64_t>(state.range(0)));
    Pair pair("metered_s", "unmetered_s");
    for (auto _ : state) {
        pair.under([&] { solve(false, g.view->get()); });
        pair.over([&] { solve(true, g.view->get()); });
    }
    pair.report(state);
}
BENCHMARK(MeteredOverUnmetered)->Arg(1000)->Arg(5000)->MinTime(4)->Unit(benchmark::kMillisecond);

void SolveOverFloor(benchmark::State& state) {
    const Generated& g = instance(static_cast<std::uint64_t>(state.range(0)));
    // The constructions add about as many items as the solution holds.
    const std::size_t per_round = solve(true, g.view->get()).items;
    const floor_kernel::Workload work(g.challenge, rounds, per_round);
    std::vector<std::int32_t> gain;
    Pair pair("solve_s", "floor_s");
    for (auto _ : state) {
        pair.under([&] { benchmark::DoNotOptimize(floor_kernel::run(work, gain)); });
        pair.over([&] { solve(true, g.view->get()); });
    }
    pair.report(state);
    state.counters["rows_per_round"] = static_cast<double>(per_round);
    state.SetLabel(floor_kernel::instruction_set());
}
BENCHMARK(SolveOverFloor)->Arg(5000)->MinTime(4)->Unit(benchmark::kMillisecond);

}  // namespace
