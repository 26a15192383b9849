/*
 * Keeps the best selection at two levels, first within a restart and then over the whole solve,
 * and passes the winner to the host's callback. An empty best counts as value 0 and comparisons
 * are strict, so a selection worth 0 or less is not kept and a tie leaves the earlier one in
 * place.
 */
#include "kaz_algorithms/knapsack/native_knapsack/keeping.hpp"

#include <utility>

#include "kaz_rt/error.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

std::int32_t value_of(const Best& best) { return best ? best->value : 0; }

}  // namespace

void keep_round(Best& restart_best, std::optional<ScoredSelection> round) {
    if (round && round->value > value_of(restart_best))
        restart_best = ScoredSelection{round->items.clone_exact(), round->value};
}

void keep_restart(Best& global_best, Best& restart_best) {
    if (restart_best && restart_best->value > value_of(global_best))
        global_best = std::move(restart_best);
    // A moved-from optional still holds a value, so the reset is what makes it empty.
    restart_best.reset();
}

void hand_off(const Best& global_best, const KazSaveSolution& save_solution) {
    if (!global_best) return;
    const KazSolution solution{global_best->items.data(), global_best->items.len()};
    // The result does not change the solve: success or not, the solution was handed over.
    if (KazError* error = save_solution.call(save_solution.context, &solution))
        kaz_rt::release_error(error);
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
