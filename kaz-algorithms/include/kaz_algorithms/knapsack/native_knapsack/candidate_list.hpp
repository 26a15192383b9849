#pragma once
// The construction's candidates: item indices in a list whose order matters (the choice
// returns positions, ties go to the earlier position), with each item's score and position
// also kept by item index, so that the passes over all items run in index order.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/interaction_rows.hpp"
#include "kaz_rt/panic.hpp"
#include "kaz_rt/vec.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

inline constexpr std::size_t leader_ranks = 10;
// Items per group of the rescoring pass, which notes the best score of each group.
inline constexpr std::size_t group_items = 64;

// Panics when a and b cannot be ordered (either is not a number).
inline void require_comparable(float a, float b) {
    if (std::isnan(a) || std::isnan(b))
        KAZ_PANIC("missing value: no ordering between %g and %g, one is not a number",
                  static_cast<double>(a), static_cast<double>(b));
}

// Score order, best first: score a ranks before score b when b is smaller.
inline bool ranks_before(float a, float b) {
    require_comparable(a, b);
    return b < a;
}

class CandidateList {
public:
    // Room for n candidates among the items 0..n-1.
    static CandidateList with_room(std::size_t n) {
        CandidateList list;
        list.items_ = kaz_rt::Vec<std::uint64_t>::with_capacity(n);
        list.scores_ = kaz_rt::Vec<float, 64>::with_capacity(n);
        list.positions_ = kaz_rt::Vec<std::uint64_t>::with_capacity(n);
        for (std::size_t i = 0; i < n; ++i) {
            list.scores_.push(-INFINITY);
            list.positions_.push(0);
        }
        const std::size_t groups = (n + group_items - 1) / group_items;
        list.group_bests_ = kaz_rt::Vec<float>::with_capacity(groups);
        for (std::size_t g = 0; g < groups; ++g) list.group_bests_.push(-INFINITY);
        list.marks_ = kaz_rt::Vec<std::uint8_t>::with_capacity(n);
        for (std::size_t i = 0; i < n; ++i) list.marks_.push(0);
        return list;
    }

    std::size_t len() const { return items_.len(); }
    bool empty() const { return items_.empty(); }
    std::uint64_t item(std::size_t p) const { return items_[p]; }
    float score(std::size_t p) const { return scores_.data()[items_[p]]; }
    std::uint64_t position_of(std::uint64_t item) const { return positions_[item]; }

    // Scores by item: -infinity (or, after rescoring, not a number) for items not listed,
    // which no comparison lets rank anywhere.
    float* scores_by_item() { return scores_.data(); }
    const float* scores_by_item() const { return scores_.data(); }
    const std::uint64_t* positions_by_item() const { return positions_.data(); }
    std::size_t items_tracked() const { return scores_.len(); }
    // Room for one score per group (group_items items each), and a mark per item, 0 between
    // uses, for the rescoring pass.
    float* group_bests() { return group_bests_.data(); }
    std::uint8_t* marks() { return marks_.data(); }

    void push(std::uint64_t item, float score) {
        scores_[item] = score;
        positions_[item] = items_.len();
        items_.push(item);
    }
    void swap(std::size_t a, std::size_t b) {
        const std::uint64_t ia = items_[a], ib = items_[b];
        items_[a] = ib;
        items_[b] = ia;
        positions_.data()[ib] = a;
        positions_.data()[ia] = b;
    }
    // Removes position p, the last candidate taking its place.
    void swap_remove(std::size_t p) {
        const std::uint64_t gone = items_.swap_remove(p);
        scores_.data()[gone] = -INFINITY;
        if (p < items_.len()) positions_.data()[items_.data()[p]] = p;
    }
    // Keeps, in order, the candidates whose item satisfies keep.
    template <class Keep>
    void retain(Keep keep) {
        std::uint64_t* v = items_.data();
        std::size_t kept = 0;
        for (std::size_t q = 0; q < items_.len(); ++q) {
            const std::uint64_t it = v[q];
            if (keep(it)) {
                v[kept] = it;
                positions_.data()[it] = kept++;
            } else {
                scores_.data()[it] = -INFINITY;
            }
        }
        items_.truncate(kept);
    }

private:
    kaz_rt::Vec<std::uint64_t> items_;
    kaz_rt::Vec<float, 64> scores_;  // on 64-byte lines, for the rescoring pass
    kaz_rt::Vec<std::uint64_t> positions_;
    kaz_rt::Vec<float> group_bests_;
    kaz_rt::Vec<std::uint8_t> marks_;
};

// The (up to) ten best candidates, best first, ties by list position: the order in which a
// pass over the list would meet them; then up to six more, the best of the rest among the
// scores looked at, whose next scores help bound the next pass. Only scores above the most
// negative finite float enter, as with the top-two positions.
inline constexpr std::size_t tracked_leaders = 16;
struct Leaders {
    std::uint64_t item[tracked_leaders] = {};
    std::uint64_t position[tracked_leaders] = {};
    float score[tracked_leaders] = {};
    std::size_t count = 0;

    // How many of the entries are the leaders.
    std::size_t ranked() const { return count < leader_ranks ? count : leader_ranks; }
    // The lowest score that may still enter (ties then go by position).
    float floor() const { return count == tracked_leaders ? score[tracked_leaders - 1] : -FLT_MAX; }
    bool admits(float s, std::uint64_t p) const {
        if (count < tracked_leaders) return s > -FLT_MAX;
        return s > score[tracked_leaders - 1] ||
               (s == score[tracked_leaders - 1] && p < position[tracked_leaders - 1]);
    }
    void enter(std::uint64_t it, float s, std::uint64_t p) {
        std::size_t i = count == tracked_leaders ? tracked_leaders - 1 : count++;
        for (; i > 0 && (s > score[i - 1] || (s == score[i - 1] && p < position[i - 1])); --i) {
            item[i] = item[i - 1];
            position[i] = position[i - 1];
            score[i] = score[i - 1];
        }
        item[i] = it;
        position[i] = p;
        score[i] = s;
    }
    // Position of rank k, 0 when fewer were found (the top-two convention).
    std::uint64_t at(std::size_t k) const { return k < ranked() ? position[k] : 0; }
};

// The leaders of the list, by one pass over the items in index order.
Leaders find_leaders(const CandidateList& list);

// The construction's pass after adding an item with the given row: for every item j below n,
// gain[j] += row[j] and score[j] += float(row[j]) * inv[j] (listed or not: an unlisted
// item's score stays unordered); then the leaders of the rescored list replace `leaders`.
// One pass, so that the scoring work overlaps the row's arrival from memory. Rows of int8,
// int16 or int32. The items of `leaders` on entry (the leaders before the pass) bound the
// search by their new scores; any items of the list serve, only the speed depends on them.
// gain and inv start on 16 bytes, as a GainTable and the construction's inverse weights do.
template <class T>
void add_row_and_rescore(CandidateList& list, std::int32_t* gain, Row<T> row, const float* inv,
                         std::size_t n, Leaders& leaders);

}  // namespace kaz_algorithms::knapsack::native_knapsack
