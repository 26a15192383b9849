// What a batch costs beyond its solves, at n = 100, density 25 (seeds 0 to 499 of kaz bench):
//   InProcessSolves  the metered solves one after another in this process, the plug-in loaded
//                    once: the rate to match
//   ForkPerSolve     the same from a warm process (plug-in loaded) that forks for each solve
//   KazBench/J       `kaz bench --jobs J` end to end, writing its lines to /dev/null
// Items per second are instances per second. Counters: vs_in_process is a rate over the
// in-process one; per_job_vs_one_job is the rate of J jobs over J times that of one.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/batch.hpp"
#include "kaz_host/boundary.hpp"
#include "kaz_host/plugin.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;

constexpr std::uint64_t instances = 500;
constexpr const char* track = "num_items=100,density=25";
constexpr std::int64_t fuel = 1'000'000'000'000;

double in_process_rate = 0;
double one_job_rate = 0;

knapsack::Challenge challenge(std::uint64_t index) {
    return knapsack::generate_instance(kaz_host::batch_seed({}, index), knapsack::Track{100, 25});
}

const kaz_host::Plugin& plugin() {
    static const kaz_host::Plugin loaded = kaz_host::Plugin::load(PLUGIN);
    return loaded;
}

// One solve from the globals as loaded, as a worker does it.
void solve(const kaz_host::Plugin& p, const kaz_host::MeterReading& as_loaded,
           const knapsack::Challenge& challenge) {
    kaz_host::ChallengeView view(challenge);
    kaz_host::SolutionCollector collector;
    KazSaveSolution save = collector.callback();
    p.write_meters(as_loaded);
    p.set_fuel(fuel);
    kaz_host::OwnedError error = p.solve(view.get(), save, nullptr);
    benchmark::DoNotOptimize(collector.items());
}

// The instance is made in the child, so that this process stays as small as a worker.
void fork_and_solve(benchmark::State& state, const kaz_host::Plugin& p,
                    const kaz_host::MeterReading& as_loaded, std::uint64_t index) {
    pid_t child = fork();
    if (child == 0) {
        solve(p, as_loaded, challenge(index));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) state.SkipWithError("a solve process died");
}

// Instances per second of the loop run by `body`, which runs state's iterations.
template <typename Body>
double timed_rate(benchmark::State& state, Body&& body) {
    auto start = std::chrono::steady_clock::now();
    body();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    return static_cast<double>(state.iterations()) / seconds;
}

// The instances made beforehand, and gone afterwards (with the memory they took), so that
// the benchmarks after this one fork a small process.
void BM_InProcessSolves(benchmark::State& state) {
    const kaz_host::Plugin& p = plugin();
    const kaz_host::MeterReading as_loaded = p.read_meters();
    {
        std::vector<knapsack::Challenge> made;
        for (std::uint64_t i = 0; i < instances; ++i) made.push_back(challenge(i));
        std::size_t next = 0;
        in_process_rate = timed_rate(state, [&] {
            for (auto _ : state) solve(p, as_loaded, made[next++ % instances]);
        });
    }
    malloc_trim(0);
}

void BM_ForkPerSolve(benchmark::State& state) {
    const kaz_host::Plugin& p = plugin();
    const kaz_host::MeterReading as_loaded = p.read_meters();
    std::size_t next = 0;
    double rate = timed_rate(state, [&] {
        for (auto _ : state) fork_and_solve(state, p, as_loaded, next++ % instances);
    });
    if (in_process_rate > 0) state.counters["vs_in_process"] = rate / in_process_rate;
}

// Seconds of one `kaz bench` run.
double kaz_bench(unsigned jobs) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::string seeds = std::to_string(instances), j = std::to_string(jobs);
        execl(KAZ_EXE, KAZ_EXE, "bench", "--track", track, "--seeds", seeds.c_str(), "--jobs",
              j.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_KazBench(benchmark::State& state) {
    const unsigned jobs = static_cast<unsigned>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        double run = kaz_bench(jobs);
        if (run < 0) state.SkipWithError("kaz bench failed");
        seconds += run;
        state.SetIterationTime(run);
    }
    double rate = static_cast<double>(state.iterations() * instances) / seconds;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * instances));
    if (in_process_rate > 0) state.counters["vs_in_process"] = rate / in_process_rate;
    if (jobs == 1) one_job_rate = rate;
    if (jobs > 1 && one_job_rate > 0) state.counters["per_job_vs_one_job"] = rate / (jobs * one_job_rate);
}

}  // namespace

BENCHMARK(BM_InProcessSolves)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForkPerSolve)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KazBench)
    ->Arg(1)
    ->Arg(static_cast<int>(kaz_host::available_cpus()))
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
