// The solver driver: 11 restarts of 2 rounds over one random stream.
#include <cstdio>

#include "kaz_algorithms/knapsack/native_knapsack.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/construction.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/instance.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/keeping.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/local_search.hpp"
#include "kaz_rt/panic.hpp"
#include "random_streams/chacha12.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// With two rounds each, this makes 22 rounds, all drawing in turn from one stream: a changed
// number of draws in one round shifts the random numbers of those after it.
constexpr int restarts = 11;
constexpr int rounds_per_restart = 2;

// The stream's seed: the first 8 seed bytes as a little-endian number.
std::uint64_t stream_seed(const std::uint8_t (&seed)[32]) {
    std::uint64_t x = 0;
    // Byte 7 goes in first and byte 0 last, so byte 0 ends lowest: bytes 1, 2 and then zeros give
    // 0x0201, or 513. Bytes 8 to 31 are not used for the stream.
    for (int i = 7; i >= 0; --i) x = x << 8 | seed[i];
    return x;
}

// Construction, then local search. The construction's lists live until the round ends.
std::optional<ScoredSelection> run_round(const Instance& inst,
                                         kaz_rt::Vec<std::uint64_t>& unselected,
                                         GainTable& gain,
                                         random_streams::ChaCha12Stream& rng, float base) {
    Construction built = construct(inst, unselected, gain, rng, base);
    // The selection is moved along, from the construction into the pools and from there into the
    // result of local_search.
    Pools pools{std::move(built.selected), unselected, gain, built.total_weight,
                built.total_value};
    return local_search(pools, inst, rng);
}

}  // namespace

KazError* solve_challenge(const KazChallenge& challenge, const KazSaveSolution& save_solution,
                          const kaz_rt::JsonMap*) {
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(stream_seed(challenge.seed));
    const Instance inst = view_instance(challenge);
    // Both buffers are made once here and lent to every round.
    auto unselected = kaz_rt::Vec<std::uint64_t>::with_capacity(inst.n);
    auto gain = GainTable::with_capacity(inst.values.len);
    const float base = base_exponent(inst.n);
    Best global_best;
    for (int restart = 0; restart < restarts; ++restart) {
        Best restart_best;
        // The second round's result replaces the first only when its value is strictly higher.
        for (int round = 0; round < rounds_per_restart; ++round)
            keep_round(restart_best, run_round(inst, unselected, gain, rng, base));
        keep_restart(global_best, restart_best);
    }
    hand_off(global_best, save_solution);
    // Success is also the answer when no selection was kept; the callback is then not called.
    return nullptr;
}

void help() {
    if (std::fputs("No help information available.\n", stdout) == EOF)
        KAZ_PANIC("failed printing to stdout");
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
