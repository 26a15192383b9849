#include <algorithm>
#include <limits>
#include <unordered_set>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_rt/panic.hpp"

namespace kaz_challenges::knapsack {
namespace {

Evaluation refuse(std::string message) { return Evaluation{std::nullopt, std::move(message)}; }

// Lists shorter than `weights` break the record's invariants; reading past them is a panic.
void check_index(std::size_t length, std::uint64_t index) {
    if (index >= length) kaz_rt::panic_index_out_of_bounds(__FILE__, __LINE__, length, index);
}

}  // namespace

Evaluation Challenge::evaluate_total_value(const Solution& solution) const {
    // Distinctness comes first, so a repeated out-of-range index is reported as a duplicate.
    std::unordered_set<std::uint64_t> selected;
    selected.reserve(solution.items.size());
    selected.insert(solution.items.begin(), solution.items.end());
    if (selected.size() < solution.items.size()) return refuse("Duplicate items selected.");

    // In 64 bits: a sum that wrapped in 32 would let a far too heavy selection pass.
    std::uint64_t total_weight = 0;
    for (const std::uint64_t item : selected) {
        if (item >= weights.size()) {
            return refuse("Item (" + std::to_string(item) + ") is out of bounds");
        }
        total_weight += weights[item];
    }
    if (total_weight > max_weight) {
        return refuse("Total weight (" + std::to_string(total_weight) + ") exceeded max weight (" +
                      std::to_string(max_weight) + ")");
    }

    std::vector<std::uint64_t> sorted(selected.begin(), selected.end());
    std::sort(sorted.begin(), sorted.end());
    // Two's-complement sum kept in unsigned arithmetic, where wrapping is defined.
    std::uint32_t total = 0;
    for (const std::uint64_t item : sorted) {
        check_index(values.size(), item);
        total += values[item];
    }
    for (std::size_t a = 0; a < sorted.size(); ++a) {
        check_index(interaction_values.size(), sorted[a]);
        const std::span<const std::int32_t> row = interaction_values.row(sorted[a]);
        for (std::size_t b = a + 1; b < sorted.size(); ++b) {
            check_index(row.size(), sorted[b]);
            total += static_cast<std::uint32_t>(row[sorted[b]]);
        }
    }
    if (static_cast<std::int32_t>(total) < 0) return Evaluation{0, {}};
    return Evaluation{total, {}};
}

bool Challenge::value_may_wrap() const {
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    std::int64_t total = 0;
    for (const std::uint32_t value : values) total += value;
    for (std::size_t i = 0; i < interaction_values.size() && total <= largest; ++i) {
        const std::span<const std::int32_t> row = interaction_values.row(i);
        std::int64_t positive = 0;
        for (std::size_t j = i + 1; j < row.size(); ++j) positive += std::max(row[j], 0);
        total += positive;
    }
    return total > largest;
}

}  // namespace kaz_challenges::knapsack
