// The report page of a large comparison: 100,000 result lines (two plug-ins on 50,000 instances
// of five generated tracks, shaped as kaz bench writes them) read and drawn, and the page's
// size. Goal: at most 5 s and 10 MB.
//   build/bench/kaz_report_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kaz_report/page.hpp"
#include "kaz_report/results.hpp"
#include "kaz_report/sections.hpp"
#include "kaz_report/table.hpp"

namespace {

constexpr int tracks = 5;
constexpr int seeds_per_track = 10000;

// The 16 digits of i, 48 zeros and the closing null fill the 65 bytes exactly: i = 255 gives
// 00000000000000ff, then the zeros.
std::string hex_seed(int i) {
    char text[65];
    // A counter in the first bytes, as kaz bench --seeds makes them.
    std::snprintf(text, sizeof text, "%016x%048x", i, 0);
    return text;
}

// A line of kaz bench --plugin A --plugin B; values, fuel and times vary with the seed.
std::string line(int index, int track, int seed, int plugin) {
    int n = 100 * (track + 1);
    // Computed from the arguments alone, so every run draws the same lines. The cast comes first
    // so that the product is taken in 64 bits.
    std::uint64_t mix = static_cast<std::uint64_t>(seed) * 2654435761u + track * 97 + plugin;
    // The mix of plugin 1 is one higher, so its value ends up 899 lower, or 5899 lower where the
    // remainder wraps from 4999 to 0.
    long long value = 1000 * n + static_cast<long long>(mix % 5000) - (plugin ? 900 : 0);
    long long fuel =
        (plugin ? 30000LL : 5000000LL) * (track + 1) + static_cast<long long>(mix % 9973);
    // For track 0 and seed 0 this gives 0.00051 s for plugin 0 (fuel 5000000) and about 0.00013 s
    // for plugin 1 (fuel 30001).
    double wall = static_cast<double>(fuel) * (plugin ? 4e-9 : 1e-10) + 1e-5;
    // Hits seeds 0, 997 and so on up to 9970: 11 in each track, 55 lines in all.
    bool crashed = plugin == 1 && seed % 997 == 0;
    std::string out = "{\"index\":" + std::to_string(index) + ",\"seed\":\"" + hex_seed(seed) +
                      "\",\"track\":\"num_items=" + std::to_string(n) +
                      ",density=25\",\"status\":\"" + (crashed ? "crashed" : "solved") + "\"";
    // A crashed line has null for value and fuel, but still gets the wall time computed above.
    out += crashed ? ",\"value\":null,\"error\":\"killed by signal SIGABRT\",\"fuel_consumed\":null"
                   : ",\"value\":" + std::to_string(value) +
                         ",\"error\":null,\"fuel_consumed\":" + std::to_string(fuel);
    out +=
        ",\"runtime_signature\":\"541388145993854558\",\"memory\":{\"current\":0,\"max\":9828,"
        "\"total\":158296},\"plugin\":\"/opt/plugins/" +
        std::string(plugin ? "libmine.so" : "libkaz_native_knapsack.so") +
        "\",\"plugin_sha256\":\"" + std::string(64, plugin ? 'b' : 'a') +
        "\",\"plugin_index\":" + std::to_string(plugin) +
        ",\"fuel\":1000000000000,\"timeout_seconds\":null,\"memory_limit_bytes\":null,"
        "\"hyperparameters\":null,\"wall_seconds\":" +
        std::to_string(wall) + "}\n";
    return out;
}

// The process id in the name keeps benchmarks running at the same time from writing to one file.
std::string lines_file() {
    std::string path = std::filesystem::temp_directory_path() /
                       ("kaz_report_bench_" + std::to_string(getpid()) + ".jsonl");
    std::ofstream out(path);
    int index = 0;
    // The index moves on with the seed, not the plugin, so both lines of an instance share it:
    // 50000 indexes, 100000 lines.
    for (int track = 0; track < tracks; ++track)
        for (int seed = 0; seed < seeds_per_track; ++seed, ++index)
            for (int plugin = 0; plugin < 2; ++plugin) out << line(index, track, seed, plugin);
    // Leaving the function closes the stream, which flushes the last lines before the caller reads
    // the file.
    return path;
}

// The lines are written before the loop and so stay out of the time, while reading them, drawing
// the page and making the CSV all count.
void BM_ReportOf100000Lines(benchmark::State& state) {
    std::string path = lines_file();
    std::size_t bytes = 0, csv_bytes = 0;
    for (auto _ : state) {
        kaz_report::ReportInput input = kaz_report::read_report_input({path});
        std::string page =
            kaz_report::report_page(input, {"bench", "1", "now", "rows.csv", "rows.csv"});
        std::string csv = kaz_report::csv_of(input, kaz_report::sections_of(input));
        bytes = page.size();
        csv_bytes = csv.size();
        benchmark::DoNotOptimize(page.data());
    }
    std::filesystem::remove(path);
    state.counters["lines"] = 2.0 * tracks * seeds_per_track;
    state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["csv_MB"] = static_cast<double>(csv_bytes) / 1e6;
}
BENCHMARK(BM_ReportOf100000Lines)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
