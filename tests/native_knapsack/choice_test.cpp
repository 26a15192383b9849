/*
 * Checks how a step of the construction picks its candidate: a random number is turned into a rank
 * by searching a cumulative table, and the candidate list is rearranged until the position equal
 * to that rank holds a candidate of that rank, unless a stored top-two position can be returned
 * directly. The tests build up in that order, from rank_search and the list's bookkeeping through
 * find_leaders and select_rank to choose_position, which joins them. The leaders handed to
 * select_rank describe the list as it stands before the call, so they are found afresh for each
 * list.
 */
#include "kaz_algorithms/knapsack/native_knapsack/choice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "kaz_algorithms/knapsack/native_knapsack/rank_weights.hpp"
#include "panic_message.hpp"
#include "random_streams/samplers.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;
using native_knapsack_test::panic_message;

namespace {

// A list of the given items (default 0, 1, ...) with the given scores, among `tracked` items.
nk::CandidateList list_of(const std::vector<float>& scores, std::vector<std::uint64_t> items = {},
                          std::size_t tracked = 0) {
    if (items.empty()) {
        items.resize(scores.size());
        std::iota(items.begin(), items.end(), 0);
    }
    // The room covers `tracked` items even when fewer are listed; every item index listed in these
    // tests lies below it.
    nk::CandidateList list = nk::CandidateList::with_room(std::max(tracked, scores.size()));
    for (std::size_t p = 0; p < scores.size(); ++p) list.push(items[p], scores[p]);
    return list;
}

std::vector<std::uint64_t> items_of(const nk::CandidateList& list) {
    std::vector<std::uint64_t> items;
    for (std::size_t p = 0; p < list.len(); ++p) items.push_back(list.item(p));
    return items;
}

// Every listed item knows its position; listed items are distinct.
void expect_consistent(const nk::CandidateList& list) {
    // Duplicates fail here too: an item listed at positions 1 and 3 has one position_of answer,
    // which cannot equal both.
    for (std::size_t p = 0; p < list.len(); ++p) ASSERT_EQ(list.position_of(list.item(p)), p);
}

const char* const missing_value = "missing value";

TEST(RankSearch, BoundariesOfEachRank) {
    const nk::RankTables t = nk::rank_tables(1.3f);
    const float* c = t.cumulative.data();
    EXPECT_EQ(nk::rank_search(c, 10, 0.0f), 0u);
    for (std::size_t j = 0; j < 10; ++j) {
        // The upper bound belongs to the rank: r equal to c[j] is still rank j, and the next float
        // up is j + 1. For j = 9 that gives 10, one past the last of the ten ranks.
        EXPECT_EQ(nk::rank_search(c, 10, c[j]), j) << "r = c[" << j << "]";
        EXPECT_EQ(nk::rank_search(c, 10, std::nextafter(c[j], INFINITY)), j + 1)
            << "r just above c[" << j << "]";
    }
    // With fewer than ten candidates only the first k entries take part.
    EXPECT_EQ(nk::rank_search(c, 3, std::nextafter(c[2], 0.0f)), 2u);
}

TEST(RankSearch, ComparisonWithNotANumberIsAMissingValue) {
    const nk::RankTables t = nk::rank_tables(1.3f);
    EXPECT_NE(panic_message([&] { nk::rank_search(t.cumulative.data(), 10, NAN); })
                  .find(missing_value),
              std::string::npos);
}

TEST(CandidateList, RemovalsKeepPositionsAndUnlistScores) {
    nk::CandidateList list = list_of({5, 6, 7, 8, 9}, {4, 0, 3, 1, 2});
    list.swap_remove(1);  // item 0 leaves, item 2 (last) takes position 1
    EXPECT_EQ(items_of(list), (std::vector<std::uint64_t>{4, 2, 3, 1}));
    // These scores are indexed by item, not by position, and an item that is no longer listed
    // reads as minus infinity.
    EXPECT_EQ(list.scores_by_item()[0], -INFINITY);
    expect_consistent(list);
    list.retain([](std::uint64_t item) { return item != 2 && item != 4; });
    EXPECT_EQ(items_of(list), (std::vector<std::uint64_t>{3, 1}));
    EXPECT_EQ(list.scores_by_item()[4], -INFINITY);
    // Position 1 now holds item 1, which was pushed fourth with score 8: the score moved along
    // with its item.
    EXPECT_EQ(list.score(1), 8.0f);
    expect_consistent(list);
}

TEST(Leaders, TopTenInScoreOrderWithTiesInListOrder) {
    // Items listed in an order unlike their indices: ties must go by list position.
    const std::vector<float> scores = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4};
    std::vector<std::uint64_t> items(scores.size());
    std::iota(items.begin(), items.end(), 0);
    // Position p holds item 19 - p, so the first 9, at position 5, is item 14. Breaking ties by
    // item index would reverse every group of equal scores.
    std::reverse(items.begin(), items.end());
    const nk::CandidateList list = list_of(scores, items, 25);
    const nk::Leaders leaders = nk::find_leaders(list);
    // Ten leaders are ranked, but sixteen are stored, the six after them being the next best in
    // the same order.
    ASSERT_EQ(leaders.ranked(), 10u);
    // By list position: 9s at 5, 12, 14; 8s at 11, 18; 7 at 13; 6 at 7; 5s at 4, 8, 10;
    // then the six next best: the 4s at 2 and 19, the 3s at 0, 9, 15 and 17.
    const std::vector<std::uint64_t> positions = {5, 12, 14, 11, 18, 13, 7, 4, 8, 10,
                                                  2, 19, 0, 9, 15, 17};
    ASSERT_EQ(leaders.count, positions.size());
    EXPECT_EQ(std::vector<std::uint64_t>(leaders.position, leaders.position + leaders.count), positions);
    for (std::size_t k = 0; k < positions.size(); ++k) EXPECT_EQ(leaders.item[k], items[positions[k]]);

    const nk::Leaders few = nk::find_leaders(list_of({2, 7, 7}));
    EXPECT_EQ(few.count, 3u);
    EXPECT_EQ(few.ranked(), 3u);
    EXPECT_EQ(few.at(0), 1u);
    EXPECT_EQ(few.at(1), 2u);
    EXPECT_EQ(few.at(3), 0u);  // beyond the found leaders, like an unset top-two position
    EXPECT_EQ(nk::find_leaders(list_of({}, {}, 40)).count, 0u);
}

TEST(SelectRank, TwoCandidatesOnTheFirstStep) {
    struct Case {
        std::vector<float> scores;
        std::size_t rank;
        std::vector<std::uint64_t> items_after;
    };
    // With two candidates, rank 1 is also the last rank, so both ends of the list are covered: for
    // scores 1, 3 and rank 1 the lowest is at position 0 and trades places with position 1, giving
    // items 1, 0.
    const Case cases[] = {
        {{1.0f, 3.0f}, 1, {1, 0}},  // lowest score swapped into the last position
        {{3.0f, 1.0f}, 1, {0, 1}},
        {{2.0f, 2.0f}, 1, {1, 0}},  // the first of equal lowest scores moves
        {{1.0f, 3.0f}, 0, {1, 0}},  // highest score swapped into position 0
        {{2.0f, 2.0f}, 0, {0, 1}},  // the first of equal highest scores stays
    };
    for (const Case& c : cases) {
        nk::CandidateList list = list_of(c.scores);
        nk::select_rank(list, c.rank, nk::find_leaders(list));
        EXPECT_EQ(items_of(list), c.items_after) << "rank " << c.rank;
    }
}

TEST(SelectRank, ExtremeRanksMoveOnlyTheFirstExtremeCandidate) {
    const std::vector<float> scores = {5, 1, 9, 1, 9, 4, 7, 2, 8, 3, 6, 0, 0, 5, 5, 5, 5, 5};
    std::vector<std::uint64_t> expected(scores.size());
    std::iota(expected.begin(), expected.end(), 0);

    nk::CandidateList low = list_of(scores);
    nk::select_rank(low, scores.size() - 1, nk::find_leaders(low));
    std::vector<std::uint64_t> low_expected = expected;
    // Of the two zeros at 11 and 12 the first goes to the last position, 17; comparing the whole
    // list shows that the others stay put.
    std::swap(low_expected[11], low_expected[17]);
    EXPECT_EQ(items_of(low), low_expected);

    nk::CandidateList high = list_of(scores);
    nk::select_rank(high, 0, nk::find_leaders(high));
    std::vector<std::uint64_t> high_expected = expected;
    std::swap(high_expected[0], high_expected[2]);
    EXPECT_EQ(items_of(high), high_expected);
    expect_consistent(high);
}

TEST(SelectRank, SixteenCandidatesAreSortedStably) {
    // Rank 5 is asked for, yet at this length the whole list comes out sorted; the 18-item lists
    // above had only two candidates moved.
    nk::CandidateList list = list_of({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3});
    nk::select_rank(list, 5, nk::find_leaders(list));
    // Descending by score; equal scores in their original order.
    const std::vector<std::uint64_t> expected = {5, 12, 14, 11, 13, 7, 4, 8, 10, 2, 0, 9, 15, 6, 1, 3};
    EXPECT_EQ(items_of(list), expected);
    expect_consistent(list);
}

TEST(SelectRank, LongListsPlaceRankQWithTheOrderGuarantee) {
    std::mt19937 gen(7);
    for (std::size_t m : {17u, 40u, 64u, 200u, 5000u}) {
        for (int distinct : {2, 5, 1000000}) {
            std::uniform_int_distribution<int> score(0, distinct - 1);
            std::vector<float> scores(m);
            for (float& s : scores) s = static_cast<float>(score(gen));
            // Leaders gathered at the front for some lists, scattered for others.
            std::vector<float> front_loaded = scores;
            // This only reorders the scores, so `sorted` below serves both starting lists.
            std::sort(front_loaded.begin(), front_loaded.begin() + m / 3, std::greater<>());
            std::vector<float> sorted = scores;
            std::sort(sorted.begin(), sorted.end(), std::greater<>());
            for (std::size_t q = 1; q < 10; ++q) {
                const std::vector<float>& start = q % 2 == 0 ? front_loaded : scores;
                nk::CandidateList list = list_of(start);
                const std::vector<std::uint64_t> before = items_of(list);
                nk::select_rank(list, q, nk::find_leaders(list));
                // Scores are compared, not items, because with few distinct scores several
                // candidates tie for rank q.
                ASSERT_EQ(list.score(q), sorted[q]) << "m " << m << " q " << q;
                for (std::size_t i = 0; i < q; ++i) ASSERT_GE(list.score(i), list.score(i + 1));
                for (std::size_t i = q + 1; i < m; ++i) ASSERT_LE(list.score(i), list.score(q));
                expect_consistent(list);
                std::vector<std::uint64_t> items = items_of(list);
                std::size_t moved = 0;
                for (std::size_t i = 0; i < m; ++i) moved += items[i] != before[i];
                // A swap changes two positions, so placing ranks 0 to q takes at most 2 * (q + 1):
                // four positions for q = 1, whatever the length of the list.
                ASSERT_LE(moved, 2 * (q + 1));  // only leaders and those they displaced
                // Sorted, the items must be 0 to m - 1 again: nothing lost and nothing listed
                // twice.
                std::sort(items.begin(), items.end());
                for (std::size_t i = 0; i < m; ++i) ASSERT_EQ(items[i], i);
            }
        }
    }
}

TEST(SelectRank, AScoreThatIsNotANumberIsAMissingValueInTheWrittenOutCases) {
    for (std::size_t m : {2u, 16u, 300u}) {
        for (std::size_t q : {std::size_t{0}, std::size_t{1}, m - 1}) {
            if (m > 16 && q == 1) continue;  // placed from the leaders: no comparison made
            std::vector<float> scores(m, 1.0f);
            scores[m / 2] = NAN;
            nk::CandidateList list = list_of(scores);
            EXPECT_NE(panic_message([&] { nk::select_rank(list, q, nk::find_leaders(list)); })
                          .find(missing_value),
                      std::string::npos)
                << "m " << m << " q " << q;
        }
    }
}

// The rank that r falls into, counted independently of rank_search.
std::size_t rank_of(const kaz_rt::Vec<float>& c, std::size_t k, float r) {
    // Stops at k - 1, where rank_search can return k. The strict comparison leaves r equal to c[j]
    // in rank j, as rank_search does.
    std::size_t rank = 0;
    while (rank < k - 1 && c.data()[rank] < r) ++rank;
    return rank;
}

kaz_rt::Vec<std::uint64_t> top_two_of(std::uint64_t best, std::uint64_t second) {
    auto v = kaz_rt::Vec<std::uint64_t>::with_capacity(2);
    v.push(best);
    v.push(second);
    return v;
}

TEST(ChoosePosition, ReusesTopTwoForRanksZeroAndOneOnceSomethingIsSelected) {
    const std::vector<float> scores = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const nk::RankTables t = nk::rank_tables(1.3f);
    const kaz_rt::Vec<std::uint64_t> top_two = top_two_of(11, 10);
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(3);
    int seen[3] = {0, 0, 0};
    for (int draw = 0; draw < 200; ++draw) {
        // The copy draws first, so the rank is known beforehand while `rng` stays where it was for
        // the call under test.
        random_streams::ChaCha12Stream ahead = rng;
        const std::size_t rank =
            rank_of(t.cumulative, 10, random_streams::uniform_f32(ahead, t.cumulative[9]));
        nk::CandidateList list = list_of(scores);
        const std::size_t p =
            nk::choose_position(list, t.cumulative, top_two, nk::find_leaders(list), false, rng);
        ASSERT_EQ(rng.index, ahead.index);  // exactly one draw
        if (rank <= 1) {
            // The stored position comes back as it is: rank 0 gives 11 and rank 1 gives 10, where
            // scores 12 and 11 stand. Ranks from 2 on need the list rearranged.
            EXPECT_EQ(p, top_two[rank]);
            for (std::size_t i = 0; i < list.len(); ++i) EXPECT_EQ(list.item(i), i);  // untouched
        } else {
            EXPECT_EQ(p, rank);
            EXPECT_EQ(list.score(p), static_cast<float>(12 - rank));
        }
        ++seen[std::min<std::size_t>(rank, 2)];
    }
    // Without a draw of each kind, one of the branches above would have passed unchecked.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

TEST(ChoosePosition, SelectsOnTheFirstStepAndForStaleTopTwo) {
    const nk::RankTables t = nk::rank_tables(1.3f);
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(11);
    // The first pair lies within the list but is out of order: reusing it for rank 1 would return
    // position 0 with score 4, where 9 is expected. The second pair is offered as if an item were
    // already selected, and must be passed over because the list has only three entries.
    for (bool nothing_selected : {true, false}) {
        // Positions 5 and 7 lie beyond the list.
        const kaz_rt::Vec<std::uint64_t> top_two =
            nothing_selected ? top_two_of(2, 0) : top_two_of(5, 7);
        for (int draw = 0; draw < 50; ++draw) {
            nk::CandidateList list = list_of({4, 9, 1});
            const std::size_t p = nk::choose_position(list, t.cumulative, top_two,
                                                      nk::find_leaders(list), nothing_selected, rng);
            ASSERT_LT(p, 3u);
            // The returned position holds a candidate of the drawn rank: 9, 4 or 1.
            const float by_rank[3] = {9, 4, 1};
            EXPECT_EQ(list.score(p), by_rank[p]);
        }
    }
}

TEST(ChoosePosition, InvalidTotalCannotBeSampled) {
    // Tables built from NaN leave no range to draw from, so the draw must panic and not return a
    // position.
    const nk::RankTables t = nk::rank_tables(NAN);
    nk::CandidateList list = list_of({0, 0});
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(1);
    EXPECT_EQ(panic_message([&] {
                  nk::choose_position(list, t.cumulative, top_two_of(0, 0), nk::find_leaders(list),
                                      true, rng);
              }),
              "cannot sample empty range");
}

}  // namespace
