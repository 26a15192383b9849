/*
 * Builds a round's first selection greedily but with randomness, by gain per unit of weight.
 * start_construction sets up gains, scores, rank tables and leaders; construct then alternates
 * choose_position and add_candidate, which drops what no longer fits and rescores the rest. The
 * rank tables stay as the initial scores made them, and the unselected list keeps every index,
 * chosen ones included.
 */
#include "kaz_algorithms/knapsack/native_knapsack/construction.hpp"

#include "kaz_algorithms/knapsack/native_knapsack/choice.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/item_lists.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

Construction start_construction(const Instance& inst, kaz_rt::Vec<std::uint64_t>& unselected,
                                GainTable& gain, float base) {
    refill_with_indices(unselected, inst.n);
    gain.clear();
    gain.reserve(inst.values.len);
    for (std::uint32_t v : inst.values) gain.push(static_cast<std::int32_t>(v));

    Construction c;
    if (inst.weights.empty())
        KAZ_PANIC("missing value: the largest weight of an empty weights list");
    c.inverse_weights = kaz_rt::Vec<float, 64>::with_capacity(inst.weights.len);
    for (std::uint32_t w : inst.weights) {
        c.inverse_weights.push(1.0f / static_cast<float>(w));
        if (w > c.max_item_weight) c.max_item_weight = w;
    }

    c.candidates = CandidateList::with_room(inst.n);
    for (std::uint64_t i : unselected) {
        const std::int32_t g = gain[i];
        const std::uint32_t w = inst.weights[i];
        // An item heavier than the whole capacity never becomes a candidate.
        if (w <= inst.max_weight) c.candidates.push(i, static_cast<float>(g) * c.inverse_weights[i]);
    }
    // From here on every item below n is below the length of weights and of the gain table.
    c.rank = build_rank_tables(c.candidates, inst.n, base);
    c.leaders = find_leaders(c.candidates);
    c.top_two = kaz_rt::Vec<std::uint64_t>::with_capacity(2);
    // Placeholders: choose_position ignores them while the selection is empty, and add_candidate
    // overwrites them.
    c.top_two.push(0);
    c.top_two.push(0);
    return c;
}

void add_candidate(Construction& c, const Instance& inst, GainTable& gain,
                   std::size_t p) {
    // Read before the removal below, which may put another item at p.
    const std::uint64_t item = c.candidates.item(p);
    c.selected.push(item);
    c.total_weight += inst.weights[item];
    // Taken before the row pass, which also adds the item's own entry to its gain.
    const std::int32_t g = gain[item];

    // With capacity 50 and a heaviest item of 10, a load of 40 keeps every other candidate, while
    // 41 needs the filter. Either way the removal precedes the rescoring, which must not meet the
    // chosen item as a leader.
    if (c.total_weight + c.max_item_weight <= inst.max_weight) {
        c.candidates.swap_remove(p);  // even the heaviest item still fits
    } else {
        const std::uint32_t total_weight = c.total_weight;
        c.candidates.retain([&](std::uint64_t it) {
            return it != item && inst.weights[it] + total_weight <= inst.max_weight;
        });
    }

    // Gain update and rescoring in one pass over the row.
    inst.matrix.visit([&](const auto& rows) {
        add_row_and_rescore(c.candidates, gain.data(), rows.row(item), c.inverse_weights.data(),
                            inst.n, c.leaders);
    });
    c.total_value = wrapping_add(c.total_value, g);
    c.top_two[0] = c.leaders.at(0);
    c.top_two[1] = c.leaders.at(1);
}

Construction construct(const Instance& inst, kaz_rt::Vec<std::uint64_t>& unselected,
                       GainTable& gain, random_streams::ChaCha12Stream& rng,
                       float base) {
    Construction c = start_construction(inst, unselected, gain, base);
    // Each step removes at least the chosen candidate, so the loop ends; a last single candidate
    // is not added.
    while (c.candidates.len() >= 2) {
        const std::size_t p = choose_position(c.candidates, c.rank.cumulative, c.top_two,
                                              c.leaders, c.selected.empty(), rng);
        add_candidate(c, inst, gain, p);
    }
    return c;
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
