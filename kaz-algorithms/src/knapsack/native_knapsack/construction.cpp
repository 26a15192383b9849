#include "kaz_algorithms/knapsack/native_knapsack/construction.hpp"

#include "kaz_algorithms/knapsack/native_knapsack/choice.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/item_lists.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// Keeps, in order, the candidates other than `item` that still fit.
void drop_unfitting(kaz_rt::Vec<Candidate>& candidates, kaz_rt::Slice<std::uint32_t> weights,
                    std::uint64_t item, std::uint32_t total_weight, std::uint32_t max_weight) {
    Candidate* v = candidates.data();
    std::size_t kept = 0;
    for (std::size_t q = 0; q < candidates.len(); ++q) {
        const Candidate c = v[q];
        if (c.item != item && weights[c.item] + total_weight <= max_weight) v[kept++] = c;
    }
    candidates.truncate(kept);
}

}  // namespace

Construction start_construction(const Instance& inst, kaz_rt::Vec<std::uint64_t>& unselected,
                                kaz_rt::Vec<std::int32_t>& gain, float base) {
    refill_with_indices(unselected, inst.n);
    gain.clear();
    gain.reserve(inst.values.len);
    for (std::uint32_t v : inst.values) gain.push(static_cast<std::int32_t>(v));

    Construction c;
    if (inst.weights.empty())
        KAZ_PANIC("missing value: the largest weight of an empty weights list");
    c.inverse_weights = kaz_rt::Vec<float>::with_capacity(inst.weights.len);
    for (std::uint32_t w : inst.weights) {
        c.inverse_weights.push(1.0f / static_cast<float>(w));
        if (w > c.max_item_weight) c.max_item_weight = w;
    }

    c.candidates = kaz_rt::Vec<Candidate>::with_capacity(inst.n);
    for (std::uint64_t i : unselected) {
        const std::int32_t g = gain[i];
        const std::uint32_t w = inst.weights[i];
        if (w <= inst.max_weight)
            c.candidates.push({i, static_cast<float>(g) * c.inverse_weights[i]});
    }
    // From here on every candidate's item is below the length of weights.
    c.rank = build_rank_tables({c.candidates.data(), c.candidates.len()}, inst.n, base);
    c.leaders = find_leaders(c.candidates.data(), c.candidates.len());
    c.top_two = kaz_rt::Vec<std::uint64_t>::with_capacity(2);
    c.top_two.push(0);
    c.top_two.push(0);
    return c;
}

void add_candidate(Construction& c, const Instance& inst, kaz_rt::Vec<std::int32_t>& gain,
                   std::size_t p) {
    const std::uint64_t item = c.candidates[p].item;
    c.selected.push(item);
    c.total_weight += inst.weights[item];
    const std::int32_t g = gain[item];

    if (c.total_weight + c.max_item_weight <= inst.max_weight)
        c.candidates.swap_remove(p);  // even the heaviest item still fits
    else
        drop_unfitting(c.candidates, inst.weights, item, c.total_weight, inst.max_weight);

    const std::int32_t* row = inst.row(item);
    add_row(gain.data(), row, inst.n);
    c.total_value = wrapping_add(c.total_value, g);

    if (c.candidates.empty()) {
        c.top_two[0] = 0;
        c.top_two[1] = 0;
        c.leaders = Leaders{};
        return;
    }
    // Rescoring; candidate items are below n and below the length of weights.
    const float* inv = c.inverse_weights.data();
    Candidate* v = c.candidates.data();
    const std::size_t m = c.candidates.len();
    Leaders leaders;
    float floor = leaders.floor();
    for (std::size_t q = 0; q < m; ++q) {
        const std::uint64_t u = v[q].item;
        const float score = v[q].score + static_cast<float>(row[u]) * inv[u];
        v[q].score = score;
        if (score > floor) floor = leaders.enter(score, q);
    }
    c.leaders = leaders;
    c.top_two[0] = leaders.at(0);
    c.top_two[1] = leaders.at(1);
}

Construction construct(const Instance& inst, kaz_rt::Vec<std::uint64_t>& unselected,
                       kaz_rt::Vec<std::int32_t>& gain, random_streams::ChaCha12Stream& rng,
                       float base) {
    Construction c = start_construction(inst, unselected, gain, base);
    while (c.candidates.len() >= 2) {
        const std::size_t p = choose_position(c.candidates, c.rank.cumulative, c.top_two,
                                              c.leaders, c.selected.empty(), rng);
        add_candidate(c, inst, gain, p);
    }
    return c;
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
