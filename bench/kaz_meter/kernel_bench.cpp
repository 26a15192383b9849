// Cost of metering on two kernels, in-process: a vectorised row update (metering stays in
// registers) and a chain of small out-of-line calls (every return commits).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kernels.hpp"
#include "metering.hpp"

namespace {

// Metered picks the kernel at compile time, so the timed loop carries no branch for the choice.
template <bool Metered>
void BM_AddRow(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<std::int32_t> gains(n, 0), row(n, 3);
    for (auto _ : state) {
        // Refilled in each iteration so that the fuel does not run down over a long run; the plain
        // variant makes the same store, which keeps the two loops comparable.
        __fuel_remaining = INT64_MAX;
        if constexpr (Metered) metered::add_row(gains.data(), row.data(), n);
        else plain::add_row(gains.data(), row.data(), n);
        benchmark::DoNotOptimize(gains.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

template <bool Metered>
void BM_CallChain(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::uint32_t x = 1;
    for (auto _ : state) {
        __fuel_remaining = INT64_MAX;
        // Each result is the next call's input, so the calls form one dependent chain and none can
        // be skipped.
        x = Metered ? metered::call_chain(x, n) : plain::call_chain(x, n);
        benchmark::DoNotOptimize(x);
    }
    // Counts n items per iteration, so the rate reads per link of the chain.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

BENCHMARK(BM_AddRow<false>)->Name("add_row/plain")->Arg(1000);
BENCHMARK(BM_AddRow<true>)->Name("add_row/metered")->Arg(1000);
BENCHMARK(BM_CallChain<false>)->Name("call_chain/plain")->Arg(1000);
BENCHMARK(BM_CallChain<true>)->Name("call_chain/metered")->Arg(1000);

}  // namespace
