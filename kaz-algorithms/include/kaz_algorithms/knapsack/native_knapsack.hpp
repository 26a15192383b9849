#pragma once
// The native_knapsack solver.
//
// The problem: n items, each with a weight and a value, and for each pair of items an
// interaction value that counts when both are selected. Find a selection whose total weight
// stays within max_weight and whose total value (item values plus the interaction values of
// every selected pair, summed in wrapping 32-bit arithmetic) is as large as possible.
//
// The method: a fixed amount of randomized work, all of it drawn from one ChaCha12 stream
// seeded from the first eight bytes of the challenge's seed, so the same challenge always
// gives the same selection. 11 restarts of 2 rounds; each round
//   1. builds a rank-weight table from the items' first scores   rank_weights.cpp
//   2. constructs greedily: adds items one at a time, each drawn
//      by rank among the ten best-scoring candidates               construction.cpp,
//                                                                   candidate_list.cpp,
//                                                                   choice.cpp
//   3. searches locally: up to 50 improving add or swap moves      local_search.cpp, pools.cpp
//   4. offers its selection for keeping: the best of each restart,
//      then the best of all restarts                               keeping.cpp
// After the last round the best selection, if its value is above 0, goes to save_solution
// once (keeping.cpp). mod.cpp drives the restarts; instance.cpp checks the challenge once and
// interaction_rows.cpp copies its matrix into the narrowest entry type the passes read.
//
// Use (inside a plug-in: every allocation goes through the host allocator):
//
//     KazSaveSolution save = {my_callback, my_context};
//     KazError* error = solve_challenge(challenge, save, nullptr);  // null: success
//     // my_callback has been called at most once, with the best selection.
#include "kaz_plugin.h"
#include "kaz_rt/json.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

// Solves one challenge and hands the best selection, if its value is above 0, to
// save_solution once. Returns null (success) unless it panics. The hyperparameters
// (null when absent) are accepted and not read.
KazError* solve_challenge(const KazChallenge& challenge, const KazSaveSolution& save_solution,
                          const kaz_rt::JsonMap* hyperparameters);

// Writes the solver's help line to standard output.
void help();

}  // namespace kaz_algorithms::knapsack::native_knapsack
