#include "kaz_algorithms/knapsack/native_knapsack/candidate_list.hpp"

#include "kaz_algorithms/knapsack/native_knapsack/gain_update.hpp"

namespace kaz_algorithms::knapsack::native_knapsack {

namespace {

// Meets the scores in item order and keeps the leaders; a line of scores is tested against
// the floor as one vector, and only in a line that reaches it are they looked at one by one.
class LeaderScan {
public:
    LeaderScan(const float* score, const std::uint64_t* position)
        : score_(score), position_(position), floor_(leaders_.floor()) {}

    // Inlined into the passes: it runs once per cache line.
    [[gnu::always_inline]] void line(std::size_t begin, std::size_t count) {
        bool reaches = false;
        for (std::size_t k = begin; k < begin + count; ++k) reaches |= score_[k] >= floor_;
        if (!reaches) return;
        for (std::size_t k = begin; k < begin + count; ++k) {
            if (!leaders_.admits(score_[k], position_[k])) continue;
            leaders_.enter(k, score_[k], position_[k]);
            floor_ = leaders_.floor();
        }
    }
    const Leaders& leaders() const { return leaders_; }

private:
    const float* score_;
    const std::uint64_t* position_;
    Leaders leaders_;
    float floor_;
};

}  // namespace

Leaders find_leaders(const CandidateList& list) {
    LeaderScan scan(list.scores_by_item(), list.positions_by_item());
    const std::size_t n = list.items_tracked();
    std::size_t j = 0;
    for (; j + kEntriesPerLine <= n; j += kEntriesPerLine) scan.line(j, kEntriesPerLine);
    scan.line(j, n - j);
    return scan.leaders();
}

Leaders add_row_and_rescore(CandidateList& list, std::int32_t* __restrict gain,
                            const std::int32_t* __restrict row, const float* __restrict inv,
                            std::size_t n) {
    float* __restrict score = list.scores_by_item();
    LeaderScan scan(score, list.positions_by_item());
    const std::int32_t* const rows[1] = {row};
    over_lines(rows, n, [&](std::size_t j, std::size_t count) __attribute__((always_inline)) {
        for (std::size_t k = j; k < j + count; ++k) {
            gain[k] = wrapping_add(gain[k], row[k]);
            score[k] = score[k] + static_cast<float>(row[k]) * inv[k];
        }
        scan.line(j, count);
    });
    return scan.leaders();
}

}  // namespace kaz_algorithms::knapsack::native_knapsack
