/*
 * Checks how the pools are laid out and how moves keep them up to date. build_pools splits the
 * items into a selected and an unselected list, weight_search finds a place by weight in the
 * latter, and add_move and swap_move change both lists together with the totals and the gain
 * table. Moves take positions in the lists, not item numbers, so the expected results depend on
 * the order build_pools leaves behind.
 */
#include "kaz_algorithms/knapsack/native_knapsack/pools.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "pools_fixture.hpp"
#include "test_instance.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;
using native_knapsack_test::std_of;
using native_knapsack_test::TestInstance;
using native_knapsack_test::vec_of;

namespace {

// Pools as build_pools lays them out for the selection.
struct BuiltPools : native_knapsack_test::PoolsFixture {
    // The selection must be in place before build_pools, which lists the remaining items as
    // unselected. The fixture starts both totals at 0, which suits an empty selection; a test that
    // checks totals from another start sets them itself.
    BuiltPools(TestInstance instance, const std::vector<std::uint64_t>& selected)
        : PoolsFixture(std::move(instance), selected) {
        pools.selected = vec_of(selected);
        nk::build_pools(pools, inst);
    }
};

TEST(BuildPools, UnselectedItemsGoLightestFirstWithTiesByIndex) {
    BuiltPools empty(TestInstance::without_interactions({3, 1, 2, 1, 3}, {1, 1, 1, 1, 1}, 5), {});
    EXPECT_EQ(std_of(empty.unselected), (std::vector<std::uint64_t>{1, 3, 2, 0, 4}));

    BuiltPools some(TestInstance::without_interactions({3, 1, 2, 1, 3}, {1, 1, 1, 1, 1}, 5), {1, 4, 2});
    // Given as 1, 4, 2, the selection comes out by descending index. The last case below shows
    // that weight plays no part: items 2, 1, 0 weigh 2, 1 and 3 there.
    EXPECT_EQ(std_of(some.pools.selected), (std::vector<std::uint64_t>{4, 2, 1}));
    EXPECT_EQ(std_of(some.unselected), (std::vector<std::uint64_t>{3, 0}));

    BuiltPools one(TestInstance::without_interactions({3, 1, 2, 1, 3}, {1, 1, 1, 1, 1}, 5), {0});
    EXPECT_EQ(std_of(one.unselected), (std::vector<std::uint64_t>{1, 3, 2, 4}));

    BuiltPools all(TestInstance::without_interactions({3, 1, 2}, {1, 1, 1}, 5), {0, 2, 1});
    EXPECT_EQ(std_of(all.pools.selected), (std::vector<std::uint64_t>{2, 1, 0}));
    EXPECT_TRUE(all.unselected.empty());
}

TEST(WeightSearch, PlacesBeforeTheLastEqualWeightOrTheFirstHeavier) {
    // Items 0..3 weigh 3, 5, 5, 7.
    TestInstance t = TestInstance::without_interactions({3, 5, 5, 7}, {0, 0, 0, 0}, 0);
    const nk::Instance inst = nk::view_instance(t.view());
    const kaz_rt::Vec<std::uint64_t> list = vec_of({0, 1, 2, 3});
    const struct {
        std::uint32_t w;
        std::size_t position;
    } cases[] = {{5, 2}, {4, 1}, {8, 4}, {2, 0}, {9, 4}, {3, 0}, {7, 3}};
    // For an equal weight the result is the position of the last equal item: 5 gives 2, not 1 or
    // 3. A weight above all others gives the list length, 4.
    for (const auto& c : cases)
        EXPECT_EQ(nk::weight_search(list, inst.weights, c.w), c.position) << "w = " << c.w;
    EXPECT_EQ(nk::weight_search(kaz_rt::Vec<std::uint64_t>{}, inst.weights, 5), 0u);
}

TEST(Moves, AddMoveShiftsTheTailAndUpdatesTotalsAndGains) {
    const std::vector<std::vector<std::int32_t>> m = {
        {0, 2, 3, 0}, {2, 0, 0, 5}, {3, 0, 0, 1}, {0, 5, 1, 0}};
    BuiltPools fx(TestInstance({1, 2, 3, 4}, {10, 20, 30, 40}, m, 100), {});
    // The 1 is a position, which equals the item number only because nothing is selected and the
    // weights ascend with the index.
    nk::add_move(fx.pools, fx.inst, 1);  // item 1
    EXPECT_EQ(std_of(fx.unselected), (std::vector<std::uint64_t>{0, 2, 3}));
    EXPECT_EQ(std_of(fx.pools.selected), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(fx.pools.total_weight, 2u);
    EXPECT_EQ(fx.pools.total_value, 20);
    // Each gain grows by the item's interaction with item 1: 10 + 2, 20 + 0, 30 + 0 and 40 + 5.
    // The total value rose by 20, the gain item 1 had before it entered.
    EXPECT_EQ(fx.gains(), (std::vector<std::int32_t>{12, 20, 30, 45}));
}

TEST(Moves, SwapAtTheLastSelectedPosition) {
    const std::vector<std::vector<std::int32_t>> m = {
        {0, 2, 3, 0}, {2, 0, 0, 5}, {3, 0, 0, 1}, {0, 5, 1, 0}};
    BuiltPools fx(TestInstance({1, 2, 3, 4}, {10, 20, 30, 40}, m, 100), {3, 1, 0});
    // Selected 3, 1, 0 (value 10+20+40 + 2+5 = 77); unselected: 2.
    fx.pools.total_weight = 7;
    // From here the swap must add 34 - 12 - 3 = 19: the gain of item 2, less the gain of item 0,
    // less the interaction of the two, which the gain of item 2 still includes.
    fx.pools.total_value = 77;
    nk::swap_move(fx.pools, fx.inst, 0, 2);  // item 2 replaces item 0
    EXPECT_EQ(std_of(fx.pools.selected), (std::vector<std::uint64_t>{3, 1, 2}));
    EXPECT_EQ(std_of(fx.unselected), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(fx.pools.total_weight, 9u);
    // 20 + 30 + 40 + 5 (1,3) + 1 (2,3) = 96
    EXPECT_EQ(fx.pools.total_value, 96);
    // Gains now hold values plus interactions with 3, 1 and 2.
    EXPECT_EQ(fx.gains(), (std::vector<std::int32_t>{15, 25, 31, 46}));
}

TEST(Moves, SwapInsideTheListMovesTheLastEntryIntoItsPlace) {
    BuiltPools fx(TestInstance::without_interactions({1, 1, 1, 1, 2}, {1, 1, 1, 1, 9}, 100), {3, 2, 1, 0});
    nk::swap_move(fx.pools, fx.inst, 0, 0);  // item 4 replaces item 3
    // Item 0 moves from the end to position 0 and the entering item 4 goes last, so the entries
    // between stay where they are. After such a swap the list is no longer in descending index
    // order.
    EXPECT_EQ(std_of(fx.pools.selected), (std::vector<std::uint64_t>{0, 2, 1, 4}));
    EXPECT_EQ(std_of(fx.unselected), (std::vector<std::uint64_t>{3}));
}

TEST(Moves, ColumnAndRowReadsAgreeOnSymmetricAndFollowColumnsOtherwise) {
    const std::vector<std::vector<std::int32_t>> symmetric = {
        {0, 4, -7, 1}, {4, 0, 9, 2}, {-7, 9, 0, 3}, {1, 2, 3, 0}};
    const std::vector<std::vector<std::int32_t>> asymmetric = {
        {0, 4, -7, 1}, {8, 0, 9, 2}, {5, 6, 0, 3}, {1, 2, 30, 0}};
    for (const auto& m : {symmetric, asymmetric}) {
        const bool is_symmetric = m == symmetric;
        std::vector<std::vector<std::int32_t>> results;
        for (bool as_rows : {true, false}) {
            BuiltPools fx(TestInstance({1, 1, 1, 1}, {1, 2, 3, 4}, m, 100), {});
            // Has to come before the flag is overwritten below, as it checks what view_instance
            // found out about the matrix.
            ASSERT_EQ(fx.inst.symmetric, is_symmetric);
            // Reading rows in place of columns is right only for a symmetric matrix, so the
            // asymmetric one runs just once, by columns.
            if (!fx.inst.symmetric && as_rows) continue;
            fx.inst.symmetric = as_rows;
            nk::add_move(fx.pools, fx.inst, 0);     // item 0 enters
            // With item 0 gone from the unselected list, position 1 holds item 2.
            nk::swap_move(fx.pools, fx.inst, 1, 0);  // item 2 replaces item 0
            results.push_back(fx.gains());
        }
        // Gain of item i: values[i] + entry [i][2].
        std::vector<std::int32_t> expected;
        // Nothing of item 0 may remain in the gains. The asymmetric matrix gives -6, 11, 3 and 34
        // here; reading row 2 instead of column 2 would give 6, 8, 3 and 7.
        for (std::size_t i = 0; i < 4; ++i) expected.push_back(static_cast<std::int32_t>(i + 1) + m[i][2]);
        ASSERT_EQ(results.size(), is_symmetric ? 2u : 1u);
        for (const auto& r : results) EXPECT_EQ(r, expected);
    }
}

}  // namespace
