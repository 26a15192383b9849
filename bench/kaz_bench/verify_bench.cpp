// `kaz verify` of a bench's lines against the `kaz bench` that wrote them, end to end, both
// with the same --jobs on the same lines: n = 200, density 25, 20,000 instances.
//   VerifyOverBench/J  verify_over_bench is the seconds of verify over those of the bench
//                      (each run in turn, bench first, in every iteration)
// Items per second are lines verified per second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kaz_run.hpp"

namespace {


constexpr const char* track = "num_items=200,density=25";
constexpr std::uint64_t lines = 20000;

void BM_VerifyOverBench(benchmark::State& state) {
    const std::string jobs = std::to_string(state.range(0));
    char folder[] = "/tmp/kaz_verify_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return state.SkipWithError("no scratch folder");
    const std::string results = std::string(folder) + "/lines.jsonl";
    const std::string differences = std::string(folder) + "/differences.jsonl";
    double bench = 0, verify = 0;
    for (auto _ : state) {
        double wrote = kaz_seconds(
            {"bench", "--track", track, "--seeds", std::to_string(lines), "--jobs", jobs}, results);
        double checked = kaz_seconds({"verify", results, "--jobs", jobs}, differences);
        if (wrote < 0 || checked < 0) {
            state.SkipWithError("kaz bench or kaz verify failed");
            break;
        }
        state.SetIterationTime(checked);
        bench += wrote;
        verify += checked;
    }
    std::remove(results.c_str());
    std::remove(differences.c_str());
    rmdir(folder);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
    state.counters["verify_over_bench"] = bench > 0 ? verify / bench : 0;
}
BENCHMARK(BM_VerifyOverBench)
    ->Arg(4)
    ->Arg(12)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
