// The two exported functions and the panic guard.
#include <optional>

#include "hyperparameters.hpp"
#include "kaz_algorithms/knapsack/native_knapsack.hpp"
#include "kaz_plugin.h"
#include "kaz_rt/error.hpp"
#include "metering.hpp"

namespace native_knapsack = kaz_algorithms::knapsack::native_knapsack;

// Both challenge and save_solution must point to valid objects, since they are dereferenced
// unconditionally; hyperparameters may be null.
extern "C" KAZ_EXPORT KazError* entry_point(const KazChallenge* challenge,
                                            const KazSaveSolution* save_solution,
                                            KazOwnedText* hyperparameters) noexcept {
    KazError* result;
    try {
        std::optional<kaz_rt::JsonMap> map;
        // Parsing stays inside the try, so a panic over malformed text becomes a returned error
        // instead of escaping this noexcept function, which would terminate the process.
        if (hyperparameters != nullptr) map = kaz_binary::parse_hyperparameters(*hyperparameters);
        result = native_knapsack::solve_challenge(*challenge, *save_solution,
                                                  map ? &*map : nullptr);
    } catch (...) {
        // The caller gets this fixed text; the caught exception's own message is not passed on.
        result = kaz_rt::make_error("Panic occurred calling solve_challenge");
    }
    return result;
}

extern "C" KAZ_EXPORT void help() noexcept { native_knapsack::help(); }
