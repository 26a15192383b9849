// What a batch costs beyond its solves, at n = 100, density 25, the seeds of kaz bench from the
// all-zero first seed. The machine is shared, so each figure is a ratio of runs made together
// or back to back with the same number of metered solves one after another in this process
// (the plug-in loaded once, the instances made beforehand), and the counters compare the two.
//   ForkPerSolve  a warm process (plug-in loaded) that forks for each solve, the instance made
//                 in the child: vs_in_process is its rate over the in-process one
//   KazBench/J    `kaz bench --jobs J` end to end, lines to /dev/null, solves_per_job x J
//                 instances: vs_in_process is its rate over J times the in-process one, made
//                 at the same time on another CPU for J = 1, just after it otherwise;
//                 per_job_vs_one_job its rate over J times that of KazBench/1
//   InProcessTogether/J  J processes each solving in process at once: what the machine itself
//                 gives J solvers side by side (per_job_vs_one_job), the ceiling for KazBench/J
// Items per second are instances per second.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/batch.hpp"
#include "kaz_host/boundary.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_run.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;
using Clock = std::chrono::steady_clock;

constexpr const char* track = "num_items=100,density=25";
constexpr std::uint64_t solves_per_job = 400;
constexpr std::int64_t fuel = 1'000'000'000'000;

double one_job_rate = 0;

knapsack::Challenge challenge(std::uint64_t index) {
    return knapsack::generate_instance(knapsack::batch_seed({}, index), knapsack::Track{100, 25});
}

const std::vector<knapsack::Challenge>& made() {
    static const std::vector<knapsack::Challenge> all = [] {
        std::vector<knapsack::Challenge> list;
        for (std::uint64_t i = 0; i < solves_per_job; ++i) list.push_back(challenge(i));
        return list;
    }();
    return all;
}

const kaz_host::Plugin& plugin() {
    static const kaz_host::Plugin loaded = kaz_host::Plugin::load(PLUGIN);
    return loaded;
}

// One solve from the globals as loaded, as a worker does it.
void solve(const knapsack::Challenge& instance) {
    static const kaz_host::MeterReading as_loaded = plugin().read_meters();
    kaz_host::ChallengeView view(instance);
    kaz_host::SolutionCollector collector;
    KazSaveSolution save = collector.callback();
    plugin().write_meters(as_loaded);
    plugin().set_fuel(fuel);
    kaz_host::OwnedError error = plugin().solve(view.get(), save, nullptr);
    benchmark::DoNotOptimize(collector.items());
}

template <typename Body>
double seconds_of(Body&& body) {
    auto start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double in_process_seconds(std::uint64_t count) {
    return seconds_of([&] {
        for (std::uint64_t i = 0; i < count; ++i) solve(made()[i % made().size()]);
    });
}

bool fork_and_solve(std::uint64_t index) {
    pid_t child = fork();
    if (child == 0) {
        solve(challenge(index));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds of one `kaz bench` run, or -1 when it failed.
double kaz_bench_seconds(unsigned jobs, std::uint64_t seeds) {
    return kaz_seconds({"bench", "--track", track, "--seeds", std::to_string(seeds), "--jobs",
                        std::to_string(jobs)});
}

void BM_ForkPerSolve(benchmark::State& state) {
    constexpr std::uint64_t chunk = 50;
    made();
    double forked = 0, in_process = 0;
    std::uint64_t next = 0;
    for (auto _ : state) {
        double seconds = seconds_of([&] {
            for (std::uint64_t i = 0; i < chunk; ++i)
                if (!fork_and_solve(next++)) state.SkipWithError("a solve process failed");
        });
        state.SetIterationTime(seconds);
        forked += seconds;
        in_process += in_process_seconds(chunk);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chunk));
    state.counters["vs_in_process"] = in_process / forked;
}

// Seconds until the slowest of `processes` children, each making solves_per_job in-process
// solves, is done; they start together.
double together_seconds(unsigned processes) {
    int report[2];
    if (pipe(report) != 0) return -1;
    std::vector<pid_t> children;
    for (unsigned p = 0; p < processes; ++p) {
        pid_t child = fork();
        if (child == 0) {
            double seconds = in_process_seconds(solves_per_job);
            _exit(write(report[1], &seconds, sizeof seconds) == sizeof seconds ? 0 : 1);
        }
        children.push_back(child);
    }
    close(report[1]);
    double slowest = 0, seconds = 0;
    while (read(report[0], &seconds, sizeof seconds) == sizeof seconds)
        slowest = std::max(slowest, seconds);
    close(report[0]);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    return slowest;
}

void BM_InProcessTogether(benchmark::State& state) {
    const unsigned processes = static_cast<unsigned>(state.range(0));
    made();
    double together = 0, alone = 0;
    for (auto _ : state) {
        double seconds = together_seconds(processes);
        state.SetIterationTime(seconds);
        together += seconds;
        alone += in_process_seconds(solves_per_job);
    }
    state.SetItemsProcessed(
        static_cast<std::int64_t>(state.iterations() * processes * solves_per_job));
    state.counters["per_job_vs_one_job"] = alone / together;
}

// In a child that starts now: the seconds of solves_per_job in-process solves, once `read`.
int in_process_alongside() {
    int report[2];
    if (pipe(report) != 0) return -1;
    if (fork() == 0) {
        double seconds = in_process_seconds(solves_per_job);
        _exit(write(report[1], &seconds, sizeof seconds) == sizeof seconds ? 0 : 1);
    }
    close(report[1]);
    return report[0];
}

double read_seconds(int fd) {
    double seconds = -1;
    if (read(fd, &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
    close(fd);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return seconds;
}

void BM_KazBench(benchmark::State& state) {
    const unsigned jobs = static_cast<unsigned>(state.range(0));
    const std::uint64_t seeds = solves_per_job * jobs;
    made();
    double batch = 0, in_process = 0;
    for (auto _ : state) {
        int alongside = jobs == 1 ? in_process_alongside() : -1;
        double seconds = kaz_bench_seconds(jobs, seeds);
        double solves = alongside >= 0 ? read_seconds(alongside) : in_process_seconds(solves_per_job);
        if (seconds < 0 || solves < 0) {
            state.SkipWithError("kaz bench failed");
            break;
        }
        state.SetIterationTime(seconds);
        batch += seconds;
        in_process += solves;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * seeds));
    // Rates: seeds / batch against jobs x solves_per_job / in_process.
    state.counters["vs_in_process"] = in_process / batch;
    double rate = static_cast<double>(state.iterations() * seeds) / batch;
    if (jobs == 1) one_job_rate = rate;
    if (jobs > 1 && one_job_rate > 0)
        state.counters["per_job_vs_one_job"] = rate / (jobs * one_job_rate);
}

}  // namespace

BENCHMARK(BM_ForkPerSolve)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KazBench)
    ->Arg(1)
    ->Arg(static_cast<int>(kaz_host::available_cpus()))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_InProcessTogether)
    ->Arg(static_cast<int>(kaz_host::available_cpus()))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
