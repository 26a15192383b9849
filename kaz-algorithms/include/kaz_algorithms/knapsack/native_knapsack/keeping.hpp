#pragma once
// Which round results survive, and the one hand-off to the host.
#include <cstdint>
#include <optional>

#include "kaz_algorithms/knapsack/native_knapsack/local_search.hpp"
#include "kaz_plugin.h"

namespace kaz_algorithms::knapsack::native_knapsack {

// Nothing, or the best selection so far; nothing counts as value 0.
using Best = std::optional<ScoredSelection>;

// A round result strictly better than the restart best replaces it by an exact-size copy.
void keep_round(Best& restart_best, std::optional<ScoredSelection> round);

// A restart best strictly better than the global best becomes it; the restart best is
// left empty either way.
void keep_restart(Best& global_best, Best& restart_best);

// Hands the global best, if any, to save_solution once; an error it returns is released.
void hand_off(const Best& global_best, const KazSaveSolution& save_solution);

}  // namespace kaz_algorithms::knapsack::native_knapsack
