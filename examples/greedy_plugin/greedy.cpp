// A plain greedy solver: items in order of value per weight, best first, each taken if it
// still fits. Interaction values are not looked at.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "kaz_plugin.h"
#include "kaz_rt/alloc.hpp"
#include "kaz_rt/error.hpp"
#include "kaz_rt/slice.hpp"
#include "kaz_rt/vec.hpp"

namespace {

using kaz_rt::Slice;
using kaz_rt::Vec;

// Weightless items first (they always fit), then by value per weight compared exactly by
// cross-multiplying, lower index on ties: a strict weak order for std::sort.
bool ranks_before(Slice<std::uint32_t> weights, Slice<std::uint32_t> values, std::uint64_t a,
                  std::uint64_t b) {
    std::uint64_t wa = weights[a], wb = weights[b];
    if ((wa == 0) != (wb == 0)) return wa == 0;
    std::uint64_t ahead = values[a] * wb, behind = values[b] * wa;
    return ahead != behind ? ahead > behind : a < b;
}

Vec<std::uint64_t> greedy_selection(const KazChallenge& challenge) {
    Slice<std::uint32_t> weights{challenge.weights.ptr, challenge.weights.len};
    Slice<std::uint32_t> values{challenge.values.ptr, challenge.values.len};
    std::uint64_t n = challenge.num_items;
    Vec<std::uint64_t> order = Vec<std::uint64_t>::with_capacity(n);
    for (std::uint64_t i = 0; i < n; ++i) order.push(i);
    std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
        return ranks_before(weights, values, a, b);
    });
    Vec<std::uint64_t> selection = Vec<std::uint64_t>::with_capacity(n);
    std::uint64_t total_weight = 0;
    for (std::uint64_t item : order) {
        if (total_weight + weights[item] > challenge.max_weight) continue;
        total_weight += weights[item];
        selection.push(item);
    }
    return selection;
}

}  // namespace

extern "C" KAZ_PLUGIN_EXPORT KazError* entry_point(const KazChallenge* challenge,
                                                   const KazSaveSolution* save_solution,
                                                   KazOwnedText* hyperparameters) noexcept {
    // The text's storage is ours to release; this solver takes no settings.
    if (hyperparameters != nullptr && hyperparameters->capacity != 0)
        kaz_rt::release(hyperparameters->ptr, hyperparameters->capacity, 1);
    try {
        Vec<std::uint64_t> selection = greedy_selection(*challenge);
        if (!selection.empty()) {
            KazSolution solution{selection.data(), selection.len()};
            if (KazError* refused = save_solution->call(save_solution->context, &solution))
                kaz_rt::release_error(refused);
        }
        return nullptr;
    } catch (...) {
        // A malformed challenge (a list shorter than num_items) ends here; the panic report
        // is on standard error.
        return kaz_rt::make_error("Panic occurred in the greedy solver");
    }
}

extern "C" KAZ_PLUGIN_EXPORT void help() noexcept {
    std::fputs("Greedy by value per weight; takes no hyperparameters.\n", stdout);
}
