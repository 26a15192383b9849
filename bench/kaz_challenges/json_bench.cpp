// The JSON text of a generated challenge written and read, each as a rate of text
// (bytes_per_second): written to /dev/null, so the formatting is what is timed, and read from
// a file in chunks, as `kaz solve --challenge` reads it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_challenges/text_input.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;

constexpr std::uint32_t density = 25;

knapsack::Challenge bench_challenge(std::uint64_t n) {
    knapsack::Seed seed{};
    seed[0] = 7;
    return knapsack::generate_instance(seed, {n, density});
}

void BM_WriteChallengeJson(benchmark::State& state) {
    const knapsack::Challenge challenge = bench_challenge(static_cast<std::uint64_t>(state.range(0)));
    const std::size_t bytes = knapsack::challenge_to_json(challenge).size() + 1;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) throw std::runtime_error("cannot open /dev/null");
    for (auto _ : state) knapsack::write_challenge_json(challenge, null);
    ::close(null);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ReadChallengeJson(benchmark::State& state) {
    const knapsack::Challenge challenge = bench_challenge(static_cast<std::uint64_t>(state.range(0)));
    std::FILE* file = std::tmpfile();
    if (file == nullptr) throw std::runtime_error("cannot make a temporary file");
    const int fd = fileno(file);
    knapsack::write_challenge_json(challenge, fd);
    const off_t bytes = ::lseek(fd, 0, SEEK_CUR);
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        knapsack::TextInput input(fd);
        benchmark::DoNotOptimize(knapsack::challenge_from_json(input));
    }
    std::fclose(file);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_WriteChallengeJson)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChallengeJson)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
