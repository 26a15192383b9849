/*
 * Tests how a selection is built from nothing: the start lists the items light enough for the
 * capacity with their gain per unit of weight, and each added item leaves the candidates, enters
 * the totals and changes the gains and scores of those that remain. The tests that call
 * add_candidate fix the picks themselves, while construct picks at random and stops when a single
 * candidate is left. Gains are kept by item, whereas candidates and the top two go by position,
 * and an addition can change the positions.
 */
#include "kaz_algorithms/knapsack/native_knapsack/construction.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "panic_message.hpp"
#include "random_streams/chacha12.hpp"
#include "test_instance.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;
using native_knapsack_test::TestInstance;

namespace {

// A round's construction over one instance, driven step by step.
struct ConstructionFixture {
    TestInstance t;
    nk::Instance inst;
    kaz_rt::Vec<std::uint64_t> unselected;
    nk::GainTable gain;
    nk::Construction c;

    // The view must be taken from the member, after the move, and not from the parameter, which
    // has been emptied by then.
    explicit ConstructionFixture(TestInstance instance) : t(std::move(instance)) {
        inst = nk::view_instance(t.view());
        c = nk::start_construction(inst, unselected, gain, nk::base_exponent(inst.n));
    }
    std::vector<std::uint64_t> candidate_items() const {
        std::vector<std::uint64_t> items;
        for (std::size_t p = 0; p < c.candidates.len(); ++p) items.push_back(c.candidates.item(p));
        return items;
    }
    std::vector<std::uint64_t> top_two() const { return {c.top_two[0], c.top_two[1]}; }
};

TEST(Construction, ItemsHeavierThanTheCapacityAreNeverCandidates) {
    ConstructionFixture fx(TestInstance::without_interactions({50, 1, 1}, {5, 5, 5}, 26));
    EXPECT_EQ(fx.candidate_items(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FLOAT_EQ(fx.c.candidates.score(0), 5.0f);

    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(0);
    nk::Construction built = nk::construct(fx.inst, fx.unselected, fx.gain, rng, NAN);
    ASSERT_EQ(built.selected.len(), 1u);  // one step: the other candidate stands alone
    // Which of items 1 and 2 wins is left to the draw, so only item 0 is ruled out; both weigh 1
    // and are worth 5, which fixes the totals.
    EXPECT_NE(built.selected[0], 0u);
    EXPECT_EQ(built.candidates.len(), 1u);
    EXPECT_EQ(built.total_weight, 1u);
    EXPECT_EQ(built.total_value, 5);
}

TEST(Construction, OneItemRunsNoStep) {
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(0);
    ConstructionFixture fx(TestInstance::without_interactions({1}, {7}, 1));
    nk::Construction built = nk::construct(fx.inst, fx.unselected, fx.gain, rng, NAN);
    EXPECT_TRUE(built.selected.empty());
    EXPECT_EQ(rng.index, 64u);  // nothing drawn
}

TEST(Construction, EmptyWeightsIsAMissingValue) {
    TestInstance t;
    nk::Instance inst = nk::view_instance(t.view());
    kaz_rt::Vec<std::uint64_t> unselected;
    nk::GainTable gain;
    EXPECT_NE(native_knapsack_test::panic_message(
                  [&] { nk::start_construction(inst, unselected, gain, NAN); })
                  .find("missing value"),
              std::string::npos);
}

TEST(Construction, WhileTheHeaviestItemFitsTheLastCandidateTakesThePlace) {
    ConstructionFixture fx(TestInstance::without_interactions({1, 1, 1, 1, 2}, {1, 2, 3, 4, 5}, 100));
    // Item 4, the last, fills position 1. A total of 1 plus the heaviest weight 2 is far below
    // 100, so nothing is filtered and the order need not be kept.
    nk::add_candidate(fx.c, fx.inst, fx.gain, 1);
    EXPECT_EQ(fx.candidate_items(), (std::vector<std::uint64_t>{0, 4, 2, 3}));
    nk::add_candidate(fx.c, fx.inst, fx.gain, 3);  // the last position: simply dropped
    EXPECT_EQ(fx.candidate_items(), (std::vector<std::uint64_t>{0, 4, 2}));
    EXPECT_EQ(fx.c.selected[0], 1u);
    EXPECT_EQ(fx.c.selected[1], 3u);
    EXPECT_EQ(fx.c.total_weight, 2u);
    EXPECT_EQ(fx.c.total_value, 6);
}

TEST(Construction, FilterKeepsTheFittingCandidatesInOrder) {
    // Max item weight 5; after item 2 (weight 4) the total 4 + 5 exceeds 8.
    ConstructionFixture fx(TestInstance::without_interactions({5, 1, 4, 2, 3}, {1, 1, 1, 1, 1}, 8));
    nk::add_candidate(fx.c, fx.inst, fx.gain, 2);
    // Four units are left: item 0 weighs 5 and goes, items 1, 3 and 4 stay. Had item 4 first been
    // swapped into item 2's place, the result would be 1, 4, 3.
    EXPECT_EQ(fx.candidate_items(), (std::vector<std::uint64_t>{1, 3, 4}));
    EXPECT_EQ(fx.c.total_weight, 4u);
}

TEST(Construction, TopTwoIsResetWhenTheFilterDropsEveryCandidate) {
    ConstructionFixture fx(TestInstance::without_interactions({3, 3, 3}, {1, 2, 3}, 4));
    // Non-zero positions are planted so that the reset can be seen; 3 + 3 exceeds the capacity of
    // 4, which drops both remaining items.
    fx.c.top_two[0] = 2;
    fx.c.top_two[1] = 1;
    nk::add_candidate(fx.c, fx.inst, fx.gain, 0);
    EXPECT_TRUE(fx.c.candidates.empty());
    EXPECT_EQ(fx.top_two(), (std::vector<std::uint64_t>{0, 0}));
}

TEST(Construction, GainUpdateRescoringAndTopTwo) {
    // Adding item 0 raises item 2 by 6 (score 1 + 6/2 = 4) and item 3 by 3 (score 4 + 3/1 = 7);
    // items 1 and 4 stay at scores 4 and 4: ties keep the candidate met first.
    const std::vector<std::vector<std::int32_t>> m = {
        {0, 0, 6, 3, 0}, {0, 0, 0, 0, 0}, {6, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
    ConstructionFixture fx(TestInstance({1, 1, 2, 1, 1}, {9, 4, 2, 4, 4}, m, 100));
    nk::add_candidate(fx.c, fx.inst, fx.gain, 0);
    // Item 4 moved into position 0: candidates are 4, 1, 2, 3.
    EXPECT_EQ(fx.candidate_items(), (std::vector<std::uint64_t>{4, 1, 2, 3}));
    EXPECT_FLOAT_EQ(fx.c.candidates.score(2), 4.0f);
    EXPECT_FLOAT_EQ(fx.c.candidates.score(3), 7.0f);
    // Scores by position are 4, 4, 4 and 7: position 3 is best, and of the three equal ones
    // position 0 was met first.
    EXPECT_EQ(fx.top_two(), (std::vector<std::uint64_t>{3, 0}));
    EXPECT_EQ(fx.c.total_value, 9);  // the gain item 0 had when it was added
    const std::vector<std::int32_t> gains(fx.gain.begin(), fx.gain.end());
    // The table is indexed by item and keeps item 0's entry after its selection; items 2 and 3
    // went from 2 to 8 and from 4 to 7.
    EXPECT_EQ(gains, (std::vector<std::int32_t>{9, 4, 8, 7, 4}));
}

TEST(Construction, TieWithTheBestAfterItWasFoundBecomesSecond) {
    ConstructionFixture fx(TestInstance::without_interactions({1, 1, 1, 1}, {1, 5, 5, 3}, 100));
    nk::add_candidate(fx.c, fx.inst, fx.gain, 0);  // item 3 moves to position 0: 3, 1, 2
    // Scores by position are 3, 5, 5: the second 5 does not replace the best but does push the 3
    // out of second place.
    EXPECT_EQ(fx.top_two(), (std::vector<std::uint64_t>{1, 2}));
}

TEST(Construction, TotalValueWrapsIn32Bits) {
    // Values above INT32_MAX are negative gains; their sum wraps.
    ConstructionFixture fx(TestInstance::without_interactions({1, 1, 1}, {0x7fffffffu, 0x7fffffffu, 1}, 100));
    nk::add_candidate(fx.c, fx.inst, fx.gain, 0);  // candidates now 2, 1
    nk::add_candidate(fx.c, fx.inst, fx.gain, 1);
    // 2147483647 twice is 4294967294, which is -2 after taking off 2 to the 32nd.
    EXPECT_EQ(fx.c.total_value, -2);
}

}  // namespace
