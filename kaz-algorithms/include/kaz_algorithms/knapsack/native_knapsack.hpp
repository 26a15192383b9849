#pragma once
// The native_knapsack solver.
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
