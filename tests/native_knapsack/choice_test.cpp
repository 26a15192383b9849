#include "kaz_algorithms/knapsack/native_knapsack/choice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kaz_algorithms/knapsack/native_knapsack/rank_weights.hpp"
#include "panic_message.hpp"
#include "random_streams/samplers.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;
using native_knapsack_test::panic_message;

namespace {

std::vector<nk::Candidate> with_scores(std::vector<float> scores) {
    std::vector<nk::Candidate> v;
    for (std::size_t i = 0; i < scores.size(); ++i) v.push_back({i, scores[i]});
    return v;
}

std::vector<std::uint64_t> items_of(const std::vector<nk::Candidate>& v) {
    std::vector<std::uint64_t> items;
    for (const nk::Candidate& c : v) items.push_back(c.item);
    return items;
}

const char* const kMissingValue = "missing value";

TEST(RankSearch, BoundariesOfEachRank) {
    const nk::RankTables t = nk::rank_tables(1.3f);
    const float* c = t.cumulative.data();
    EXPECT_EQ(nk::rank_search(c, 10, 0.0f), 0u);
    for (std::size_t j = 0; j < 10; ++j) {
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
                  .find(kMissingValue),
              std::string::npos);
}

TEST(SelectRank, TwoCandidatesOnTheFirstStep) {
    struct Case {
        std::vector<float> scores;
        std::size_t rank;
        std::vector<std::uint64_t> items_after;
    };
    const Case cases[] = {
        {{1.0f, 3.0f}, 1, {1, 0}},  // lowest score swapped into the last position
        {{3.0f, 1.0f}, 1, {0, 1}},
        {{2.0f, 2.0f}, 1, {1, 0}},  // the first of equal lowest scores moves
        {{1.0f, 3.0f}, 0, {1, 0}},  // highest score swapped into position 0
        {{2.0f, 2.0f}, 0, {0, 1}},  // the first of equal highest scores stays
    };
    for (const Case& c : cases) {
        std::vector<nk::Candidate> v = with_scores(c.scores);
        nk::select_rank(v.data(), v.size(), c.rank, nk::find_leaders(v.data(), v.size()));
        EXPECT_EQ(items_of(v), c.items_after) << "rank " << c.rank;
    }
}

TEST(SelectRank, ExtremeRanksMoveOnlyTheFirstExtremeCandidate) {
    std::vector<nk::Candidate> low = with_scores({5, 1, 9, 1, 9, 4, 7, 2, 8, 3, 6, 0, 0, 5, 5, 5, 5, 5});
    nk::select_rank(low.data(), low.size(), low.size() - 1, nk::find_leaders(low.data(), low.size()));
    std::vector<std::uint64_t> expected = items_of(with_scores(std::vector<float>(18)));
    std::swap(expected[11], expected[17]);
    EXPECT_EQ(items_of(low), expected);

    std::vector<nk::Candidate> high = with_scores({5, 1, 9, 1, 9, 4, 7, 2, 8, 3, 6, 0, 0, 5, 5, 5, 5, 5});
    nk::select_rank(high.data(), high.size(), 0, nk::find_leaders(high.data(), high.size()));
    expected = items_of(with_scores(std::vector<float>(18)));
    std::swap(expected[0], expected[2]);
    EXPECT_EQ(items_of(high), expected);
}

TEST(SelectRank, SixteenCandidatesAreSortedStably) {
    std::vector<nk::Candidate> v =
        with_scores({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3});
    nk::select_rank(v.data(), v.size(), 5, nk::find_leaders(v.data(), v.size()));
    // Descending by score; equal scores in their original order.
    const std::vector<std::uint64_t> expected = {5, 12, 14, 11, 13, 7, 4, 8, 10, 2, 0, 9, 15, 6, 1, 3};
    EXPECT_EQ(items_of(v), expected);
}

TEST(Leaders, TopTenInScoreOrderWithTiesInListOrder) {
    const std::vector<nk::Candidate> v =
        with_scores({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4});
    const nk::Leaders leaders = nk::find_leaders(v.data(), v.size());
    ASSERT_EQ(leaders.count, 10u);
    const std::vector<std::uint64_t> expected = {5, 12, 14, 11, 18, 13, 7, 4, 8, 10};
    EXPECT_EQ(std::vector<std::uint64_t>(leaders.position, leaders.position + 10), expected);

    const std::vector<nk::Candidate> three = with_scores({2, 7, 7});
    const nk::Leaders few = nk::find_leaders(three.data(), three.size());
    EXPECT_EQ(few.count, 3u);
    EXPECT_EQ(few.at(0), 1u);
    EXPECT_EQ(few.at(1), 2u);
    EXPECT_EQ(few.at(3), 0u);  // beyond the found leaders, like an unset top-two position
}

TEST(SelectRank, LongListsPlaceRankQWithTheOrderGuarantee) {
    std::mt19937 gen(7);
    for (std::size_t m : {17u, 40u, 64u, 200u, 5000u}) {
        for (int distinct : {2, 5, 1000000}) {
            std::uniform_int_distribution<int> score(0, distinct - 1);
            std::vector<float> scores(m);
            for (float& s : scores) s = static_cast<float>(score(gen));
            for (std::size_t q = 1; q < 10; ++q) {
                std::vector<nk::Candidate> v = with_scores(scores);
                // Leaders gathered at the front for some lists, scattered for others.
                if (q % 2 == 0)
                    std::stable_sort(v.begin(), v.begin() + m / 3,
                                     [](const auto& a, const auto& b) { return a.score > b.score; });
                const std::vector<nk::Candidate> before = v;
                nk::select_rank(v.data(), m, q, nk::find_leaders(v.data(), m));
                std::vector<float> sorted = scores;
                std::sort(sorted.begin(), sorted.end(), std::greater<>());
                ASSERT_EQ(v[q].score, sorted[q]) << "m " << m << " q " << q;
                for (std::size_t i = 0; i < q; ++i) ASSERT_GE(v[i].score, v[i + 1].score);
                for (std::size_t i = q + 1; i < m; ++i) ASSERT_LE(v[i].score, v[q].score);
                std::vector<std::uint64_t> items = items_of(v);
                std::sort(items.begin(), items.end());
                for (std::size_t i = 0; i < m; ++i) ASSERT_EQ(items[i], i);
                for (const nk::Candidate& c : v) ASSERT_EQ(c.score, scores[c.item]);
                // Only the leaders and the candidates they displaced moved.
                std::size_t moved = 0;
                for (std::size_t i = 0; i < m; ++i) moved += v[i].item != before[i].item;
                ASSERT_LE(moved, 2 * (q + 1));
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
            std::vector<nk::Candidate> v = with_scores(scores);
            EXPECT_NE(panic_message([&] { nk::select_rank(v.data(), m, q, nk::find_leaders(v.data(), m)); })
                          .find(kMissingValue),
                      std::string::npos)
                << "m " << m << " q " << q;
        }
    }
}

// The rank that r falls into, counted independently of rank_search.
std::size_t rank_of(const kaz_rt::Vec<float>& c, std::size_t k, float r) {
    std::size_t rank = 0;
    while (rank < k - 1 && c.data()[rank] < r) ++rank;
    return rank;
}

kaz_rt::Vec<nk::Candidate> candidate_vec(const std::vector<float>& scores) {
    auto v = kaz_rt::Vec<nk::Candidate>::with_capacity(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) v.push({i, scores[i]});
    return v;
}

TEST(ChoosePosition, ReusesTopTwoForRanksZeroAndOneOnceSomethingIsSelected) {
    const std::vector<float> scores = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const nk::RankTables t = nk::rank_tables(1.3f);
    auto top_two = kaz_rt::Vec<std::uint64_t>::with_capacity(2);
    top_two.push(11);
    top_two.push(10);
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(3);
    int seen[3] = {0, 0, 0};
    for (int draw = 0; draw < 200; ++draw) {
        random_streams::ChaCha12Stream ahead = rng;
        const std::size_t rank = rank_of(t.cumulative, 10, random_streams::uniform_f32(ahead, t.cumulative[9]));
        kaz_rt::Vec<nk::Candidate> v = candidate_vec(scores);
        const std::size_t p = nk::choose_position(v, t.cumulative, top_two, nk::find_leaders(v.data(), v.len()), false, rng);
        ASSERT_EQ(rng.index, ahead.index);  // exactly one draw
        if (rank <= 1) {
            EXPECT_EQ(p, top_two[rank]);
            for (std::size_t i = 0; i < v.len(); ++i) EXPECT_EQ(v[i].item, i);  // untouched
        } else {
            EXPECT_EQ(p, rank);
            EXPECT_EQ(v[p].score, static_cast<float>(12 - rank));
        }
        ++seen[std::min<std::size_t>(rank, 2)];
    }
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

TEST(ChoosePosition, SelectsOnTheFirstStepAndForStaleTopTwo) {
    const std::vector<float> scores = {4, 9, 1};
    const nk::RankTables t = nk::rank_tables(1.3f);
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(11);
    for (bool nothing_selected : {true, false}) {
        for (int draw = 0; draw < 50; ++draw) {
            kaz_rt::Vec<nk::Candidate> v = candidate_vec(scores);
            auto top_two = kaz_rt::Vec<std::uint64_t>::with_capacity(2);
            top_two.push(nothing_selected ? 2 : 5);  // 5 and 7 lie beyond the list
            top_two.push(nothing_selected ? 0 : 7);
            const std::size_t p = nk::choose_position(v, t.cumulative, top_two, nk::find_leaders(v.data(), v.len()), nothing_selected, rng);
            ASSERT_LT(p, 3u);
            // The returned position holds a candidate of the drawn rank: 9, 4 or 1.
            const float by_rank[3] = {9, 4, 1};
            EXPECT_EQ(v[p].score, by_rank[p]);
        }
    }
}

TEST(ChoosePosition, InvalidTotalCannotBeSampled) {
    const nk::RankTables t = nk::rank_tables(NAN);
    kaz_rt::Vec<nk::Candidate> v = candidate_vec({0, 0});
    auto top_two = kaz_rt::Vec<std::uint64_t>::with_capacity(2);
    top_two.push(0);
    top_two.push(0);
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(1);
    EXPECT_EQ(panic_message([&] { nk::choose_position(v, t.cumulative, top_two, nk::find_leaders(v.data(), v.len()), true, rng); }),
              "cannot sample empty range");
}

}  // namespace
