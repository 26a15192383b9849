// Speed of the native_knapsack solver, in process and unmetered, on generated instances.
//
//   Solve/<n>/<density>        one whole solve; the growth exponent with n is the slope of
//                              log(time) over log(n) between sizes
//   ConstructionStep/<n>/<d>   construction phases of one round, per added item; at n = 1000
//                              the matrix stays in cache, so this is the cost of the work alone
//   LocalSearchStep/5000/<d>   local searches of one round, per applied move (scans included)
//   Move/5000/<d>/<kind>       one move alone: 0 add, 1 swap; 2 and 3 the same moves reading
//                              columns, as for a matrix that is not symmetric
//   SolveReadRate/5000/<d>     a whole solve, as bytes of interaction rows read per second
//   RowSum/5000/<d>            a plain summing pass over the matrix, row after row
//   RowSumSolveOrder/5000/<d>  the same pass over the rows the constructions of a solve read,
//                              in their order (rows far apart in memory, one after another)
//   MatrixRead/5000/<d>/<w>    the read of the matrix, once per solve: its copy in one byte
//                              (w 0) or two bytes (1) per entry with the symmetry check, or
//                              the symmetry check alone (2: entries read in place)
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kaz_algorithms/knapsack/native_knapsack.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/construction.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/local_search.hpp"
#include "kaz_challenges/knapsack.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;
namespace kc = kaz_challenges::knapsack;

namespace {

struct Generated {
    kc::Challenge model;
    std::vector<KazI32List> rows;
    KazChallenge view{};
};

// One instance per (n, density), generated on first use.
const Generated& instance(std::uint64_t n, std::uint32_t density) {
    static std::map<std::pair<std::uint64_t, std::uint32_t>, std::unique_ptr<Generated>> cache;
    auto& slot = cache[{n, density}];
    if (!slot) {
        slot = std::make_unique<Generated>();
        kc::Seed seed{};
        seed[0] = static_cast<std::uint8_t>(n);
        seed[1] = static_cast<std::uint8_t>(density);
        slot->model = kc::generate_instance(seed, {n, density});
        const kc::InteractionMatrix& matrix = slot->model.interaction_values;
        for (std::size_t i = 0; i < matrix.size(); ++i) slot->rows.push_back({matrix.row(i).data(), n});
        KazChallenge& v = slot->view;
        std::memcpy(v.seed, slot->model.seed.data(), 32);
        v.weights = {slot->model.weights.data(), slot->model.weights.size()};
        v.values = {slot->model.values.data(), slot->model.values.size()};
        v.interaction_values = {slot->rows.data(), slot->rows.size()};
        v.num_items = n;
        v.max_weight = slot->model.max_weight;
    }
    return *slot;
}

KazError* ignore_solution(void*, const KazSolution*) { return nullptr; }

void solve_once(const KazChallenge& challenge) {
    const KazSaveSolution save{ignore_solution, nullptr};
    benchmark::DoNotOptimize(nk::solve_challenge(challenge, save, nullptr));
}

std::uint64_t stream_seed(const KazChallenge& c) {
    std::uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = x << 8 | c.seed[i];
    return x;
}

// The rounds of a solve, driven phase by phase as the solver does, so that each phase can
// be timed and its work counted.
struct Rounds {
    nk::Instance inst;
    random_streams::ChaCha12Stream rng;
    kaz_rt::Vec<std::uint64_t> unselected;
    nk::GainTable gain;
    float base;

    explicit Rounds(const KazChallenge& c)
        : inst(nk::view_instance(c)), rng(random_streams::chacha12_from_u64(stream_seed(c))),
          base(nk::base_exponent(inst.n)) {}

    nk::Construction construct() { return nk::construct(inst, unselected, gain, rng, base); }

    // The local search of a round, step by step; returns the moves applied and counts the
    // swaps (moves that leave the selection's length unchanged).
    std::uint32_t local_search(nk::Construction& built, std::uint64_t* swaps_out = nullptr) {
        nk::Pools pools{std::move(built.selected), unselected, gain, built.total_weight,
                        built.total_value};
        nk::build_pools(pools, inst);
        nk::Scans scans = nk::Scans::with_room(inst.n);
        std::uint32_t moves = 0;
        while (moves < nk::max_moves) {
            const std::size_t before = pools.selected.len();
            if (!nk::improve_once(pools, inst, rng, scans)) break;
            ++moves;
            if (swaps_out && pools.selected.len() == before) ++*swaps_out;
        }
        return moves;
    }
};

// Bytes of interaction rows that one solve reads: the symmetry check reads the matrix once,
// every added item of the construction and every add move one row, every swap two rows.
double bytes_read_per_solve(const KazChallenge& c) {
    Rounds r(c);
    std::uint64_t rows = 0, swaps = 0;
    for (int round = 0; round < 22; ++round) {
        nk::Construction built = r.construct();
        rows += built.selected.len();
        rows += r.local_search(built, &swaps);
    }
    rows += swaps;  // the second row of each swap
    const double n = static_cast<double>(c.num_items);
    return (static_cast<double>(rows) + n) * n * 4.0;
}

void Solve(benchmark::State& state) {
    const Generated& g = instance(state.range(0), static_cast<std::uint32_t>(state.range(1)));
    for (auto _ : state) solve_once(g.view);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(Solve)
    ->ArgsProduct({{100, 1000, 2000, 5000}, {25, 100}})
    ->Unit(benchmark::kMillisecond);

void ConstructionStep(benchmark::State& state) {
    const Generated& g = instance(state.range(0), static_cast<std::uint32_t>(state.range(1)));
    Rounds r(g.view);
    std::uint64_t steps = 0;
    for (auto _ : state) steps += r.construct().selected.len();
    state.counters["per_step"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ConstructionStep)->ArgsProduct({{1000, 5000}, {25, 100}})->Unit(benchmark::kMillisecond);

void LocalSearchStep(benchmark::State& state) {
    const Generated& g = instance(state.range(0), static_cast<std::uint32_t>(state.range(1)));
    Rounds r(g.view);
    std::uint64_t moves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        nk::Construction built = r.construct();
        state.ResumeTiming();
        moves += r.local_search(built);
    }
    state.counters["per_move"] =
        benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LocalSearchStep)->ArgsProduct({{5000}, {25, 100}})->Unit(benchmark::kMillisecond);

void Move(benchmark::State& state) {
    const Generated& g = instance(state.range(0), static_cast<std::uint32_t>(state.range(1)));
    const bool swap = state.range(2) % 2 == 1;
    Rounds r(g.view);
    r.inst.symmetric = state.range(2) < 2;
    nk::Construction built = r.construct();
    nk::Pools pools{std::move(built.selected), r.unselected, r.gain, built.total_weight,
                    built.total_value};
    nk::build_pools(pools, r.inst);
    std::size_t moves = 0;
    for (auto _ : state) {
        if (swap) {
            // A different pair each time, so that both rows come from memory.
            const std::size_t p = (moves * 7919) % pools.unselected.len();
            const std::size_t q = (moves * 104729) % pools.selected.len();
            nk::swap_move(pools, r.inst, p, q);
            ++moves;
        } else {
            if (pools.unselected.empty()) {
                state.PauseTiming();
                while (pools.selected.len() > 1) pools.unselected.push(pools.selected.swap_remove(0));
                state.ResumeTiming();
            }
            nk::add_move(pools, r.inst, 0);
        }
    }
}
BENCHMARK(Move)->ArgsProduct({{5000}, {25, 100}, {0, 1, 2, 3}})->Unit(benchmark::kMicrosecond);

void SolveReadRate(benchmark::State& state) {
    const Generated& g = instance(state.range(0), static_cast<std::uint32_t>(state.range(1)));
    const double bytes = bytes_read_per_solve(g.view);
    for (auto _ : state) solve_once(g.view);
    state.counters["bytes_per_solve"] = bytes;
    state.counters["read_rate"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1024);
}
BENCHMARK(SolveReadRate)->ArgsProduct({{5000}, {25, 100}})->Unit(benchmark::kMillisecond);

void RowSum(benchmark::State& state) {
    const Generated& g = instance(state.range(0), static_cast<std::uint32_t>(state.range(1)));
    const std::size_t n = g.view.num_items;
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t* row = g.rows[i].ptr;
            for (std::size_t j = 0; j < n; ++j) sum += static_cast<std::uint32_t>(row[j]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["read_rate"] = benchmark::Counter(static_cast<double>(n) * n * 4.0,
                                                     benchmark::Counter::kIsIterationInvariantRate,
                                                     benchmark::Counter::kIs1024);
}
BENCHMARK(RowSum)->ArgsProduct({{5000}, {25, 100}})->Unit(benchmark::kMillisecond);

void RowSumSolveOrder(benchmark::State& state) {
    const Generated& g = instance(state.range(0), static_cast<std::uint32_t>(state.range(1)));
    const std::size_t n = g.view.num_items;
    std::vector<std::uint64_t> order;
    Rounds r(g.view);
    for (int round = 0; round < 22; ++round) {
        nk::Construction built = r.construct();
        order.insert(order.end(), built.selected.begin(), built.selected.end());
        r.local_search(built);
    }
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::uint64_t i : order) {
            const std::int32_t* row = g.rows[i].ptr;
            for (std::size_t j = 0; j < n; ++j) sum += static_cast<std::uint32_t>(row[j]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["read_rate"] = benchmark::Counter(static_cast<double>(order.size()) * n * 4.0,
                                                     benchmark::Counter::kIsIterationInvariantRate,
                                                     benchmark::Counter::kIs1024);
}
BENCHMARK(RowSumSolveOrder)->ArgsProduct({{5000}, {25, 100}})->Unit(benchmark::kMillisecond);

void MatrixRead(benchmark::State& state) {
    const Generated& g = instance(state.range(0), static_cast<std::uint32_t>(state.range(1)));
    const auto narrowest = static_cast<nk::EntryWidth>(state.range(2));
    for (auto _ : state)
        benchmark::DoNotOptimize(nk::InteractionRows::read(g.rows.data(), g.view.num_items, narrowest));
}
BENCHMARK(MatrixRead)->ArgsProduct({{5000}, {25, 100}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
