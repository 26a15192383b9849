#include <cstdio>

#include "kaz_algorithms/knapsack/native_knapsack.hpp"
#include "kaz_rt/panic.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

KazError* solve_challenge(const KazChallenge&, const KazSaveSolution&, const kaz_rt::JsonMap*) {
    // Placeholder until the search lands: reports nothing and succeeds.
    return nullptr;
}

void help() {
    if (std::fputs("No help information available.\n", stdout) == EOF)
        KAZ_PANIC("failed printing to stdout");
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
