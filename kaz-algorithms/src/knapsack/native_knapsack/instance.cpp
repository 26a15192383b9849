/*
 * Turns the host's challenge into the Instance that the solver reads. Lists are taken by pointer
 * and length, so the challenge's arrays must outlive it; lengths are checked first, then the
 * matrix is read, and its symmetry and range give the two flags.
 */
#include "kaz_algorithms/knapsack/native_knapsack/instance.hpp"

#include <algorithm>

#include "kaz_rt/panic.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// The gain updates read index n - 1 of each of these lists.
void require_len(std::uint64_t len, std::size_t n) {
    if (len < n) kaz_rt::panic_index_out_of_bounds(__FILE__, __LINE__, len, n - 1);
}

// |value| plus n times the largest |entry| bounds every gain.
bool gains_stay_small(const Instance& inst) {
    constexpr std::int64_t limit = std::int64_t{1} << 29;
    const std::int64_t entry = std::max(-std::int64_t{inst.matrix.lowest()},
                                        std::int64_t{inst.matrix.highest()});
    // Keeps the product below under the limit. For n = 1000 the quotient is 536870: an entry of
    // 600000 fails here, while entries up to 100 and values up to 500 give 100500 and pass.
    if (inst.n != 0 && entry >= limit / static_cast<std::int64_t>(inst.n)) return false;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < inst.n; ++i) {
        // Reinterpreted as signed, just as the construction does when it fills the gain table.
        const std::int64_t v = static_cast<std::int32_t>(inst.values.ptr[i]);
        value = std::max(value, v < 0 ? -v : v);
    }
    return value + entry * static_cast<std::int64_t>(inst.n) < limit;
}

}  // namespace

Instance view_instance(const KazChallenge& challenge, EntryWidth narrowest) {
    Instance inst;
    inst.weights = {challenge.weights.ptr, static_cast<std::size_t>(challenge.weights.len)};
    inst.values = {challenge.values.ptr, static_cast<std::size_t>(challenge.values.len)};
    inst.rows = {challenge.interaction_values.ptr,
                 static_cast<std::size_t>(challenge.interaction_values.len)};
    inst.n = static_cast<std::size_t>(challenge.num_items);
    inst.max_weight = challenge.max_weight;
    // With no items, n - 1 in require_len would wrap around.
    if (inst.n != 0) {
        require_len(inst.values.len, inst.n);
        require_len(inst.rows.len, inst.n);
        for (std::size_t i = 0; i < inst.n; ++i) require_len(inst.rows.ptr[i].len, inst.n);
    }
    inst.matrix = InteractionRows::read(inst.rows.ptr, inst.n, narrowest);
    inst.symmetric = inst.matrix.symmetric();
    inst.small_gains = gains_stay_small(inst);
    return inst;
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
