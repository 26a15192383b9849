#pragma once
// The local search: up to 50 improving moves, adds preferred, each drawn uniformly among
// the improving moves of its kind.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kaz_algorithms/knapsack/native_knapsack/instance.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/pools.hpp"
#include "kaz_rt/vec.hpp"
#include "random_streams/chacha12.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

inline constexpr std::uint32_t max_moves = 50;
inline constexpr std::size_t max_swap_candidates = 50;

// A selection with its incrementally kept total value.
struct ScoredSelection {
    kaz_rt::Vec<std::uint64_t> items;
    std::int32_t value;
};

struct SwapCandidate {
    std::uint64_t unselected_at;
    std::uint64_t selected_at;
};

// The lists of one local search, created once and reused by every step.
struct Scans {
    kaz_rt::Vec<std::uint64_t> adds;    // unselected positions, room for 100
    kaz_rt::Vec<SwapCandidate> swaps;   // room for 200, at most 50 used
    // For the swap scan: the gain of each unselected position and the largest of those up
    // to each position; for light weights, how far the walk of a selected item of each
    // weight goes and the best gain on it.
    kaz_rt::Vec<std::int32_t> gains;
    kaz_rt::Vec<std::int32_t> best_gains;
    kaz_rt::Vec<std::uint64_t> fitting;
    kaz_rt::Vec<std::int32_t> best_fitting;

    static Scans with_room(std::size_t n);
};

// Gathers the unselected positions whose item fits and strictly raises the total value,
// walking lightest first. Returns false, gathering nothing, when the selection is full or
// nothing is unselected.
bool scan_adds(const Pools& pools, const Instance& inst, kaz_rt::Vec<std::uint64_t>& adds);

// Gathers into scans.swaps up to 50 (unselected, selected) position pairs whose swap fits
// and strictly raises the total value: selected positions in order, lightest entering items
// first.
void scan_swaps(const Pools& pools, const Instance& inst, Scans& scans);

// One step: applies one improving move drawn uniformly among the adds, or when there is
// none among the swaps. False, drawing nothing, when neither kind exists.
bool improve_once(Pools& pools, const Instance& inst, random_streams::ChaCha12Stream& rng,
                  Scans& scans);

// Builds the pools from the construction's selection and improves it by up to 50 steps.
// The result is the selection with its value, or nothing when the selection ends empty.
std::optional<ScoredSelection> local_search(Pools& pools, const Instance& inst,
                                            random_streams::ChaCha12Stream& rng);

}  // namespace kaz_algorithms::knapsack::native_knapsack
