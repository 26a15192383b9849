#include "kaz_algorithms/knapsack/native_knapsack/local_search.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pools_fixture.hpp"
#include "test_instance.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;
using native_knapsack_test::std_of;
using native_knapsack_test::TestInstance;

namespace {

// Pools set up by hand: the given selection in the given order, the unselected items as
// listed (lightest first), gains matching the selection.
struct SearchFixture : native_knapsack_test::PoolsFixture {
    SearchFixture(TestInstance instance, const std::vector<std::uint64_t>& selected)
        : PoolsFixture(std::move(instance), selected) {
        std::vector<bool> chosen(inst.n);
        for (std::uint64_t s : selected) {
            chosen[s] = true;
            pools.selected.push(s);
            pools.total_weight += t.weights[s];
            pools.total_value += static_cast<std::int32_t>(t.values[s]);
        }
        for (std::size_t a = 0; a < selected.size(); ++a)
            for (std::size_t b = a + 1; b < selected.size(); ++b)
                pools.total_value += t.matrix[selected[a]][selected[b]];
        for (std::size_t i = 0; i < inst.n; ++i)
            if (!chosen[i]) unselected.push(i);
    }
};

TEST(LocalSearch, StopsAfterFiftyMovesWhileMoreWouldImprove) {
    SearchFixture fx(TestInstance::without_interactions(std::vector<std::uint32_t>(60, 1),
                                                       std::vector<std::uint32_t>(60, 1), 100),
                     {});
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(5);
    const std::optional<nk::ScoredSelection> result = nk::local_search(fx.pools, fx.inst, rng);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->items.len(), 50u);
    EXPECT_EQ(result->value, 50);
}

TEST(LocalSearch, AnEmptySelectionWithNothingToAddEndsWithoutDrawing) {
    SearchFixture fx(TestInstance::without_interactions({5, 6}, {3, 3}, 4), {});
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(5);
    EXPECT_FALSE(nk::local_search(fx.pools, fx.inst, rng).has_value());
    EXPECT_EQ(rng.index, 64u);
}

TEST(LocalSearch, MovesThatKeepTheValueAreNeverMade) {
    // Item 1 fits with gain 0; swapping 0 for 2 changes nothing.
    SearchFixture fx(TestInstance::without_interactions({2, 1, 2}, {4, 0, 4}, 3), {0});
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(5);
    const std::optional<nk::ScoredSelection> result = nk::local_search(fx.pools, fx.inst, rng);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std_of(result->items), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(result->value, 4);
    EXPECT_EQ(rng.index, 64u);
}

TEST(LocalSearch, AddScanWithoutAGainLeadsToASwapInTheSameStep) {
    // Item 1 fits but gains 0; item 2 does not fit as an add but replaces item 0.
    SearchFixture fx(TestInstance::without_interactions({1, 1, 2}, {1, 0, 5}, 2), {0});
    kaz_rt::Vec<std::uint64_t> adds;
    EXPECT_TRUE(nk::scan_adds(fx.pools, fx.inst, adds));
    EXPECT_TRUE(adds.empty());
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(5);
    const std::optional<nk::ScoredSelection> result = nk::local_search(fx.pools, fx.inst, rng);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std_of(result->items), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(result->value, 5);
}

TEST(LocalSearch, AFullSelectionSwapsOnlyForItemsNoHeavier) {
    // Total weight equals the capacity: no add scan; item 2 (weight 3) may not replace item 0.
    SearchFixture fx(TestInstance::without_interactions({2, 2, 3}, {1, 2, 9}, 2), {0});
    kaz_rt::Vec<std::uint64_t> adds;
    EXPECT_FALSE(nk::scan_adds(fx.pools, fx.inst, adds));
    kaz_rt::Vec<nk::SwapCandidate> swaps;
    nk::scan_swaps(fx.pools, fx.inst, swaps);
    ASSERT_EQ(swaps.len(), 1u);
    EXPECT_EQ(swaps[0].unselected_at, 0u);  // item 1
    EXPECT_EQ(swaps[0].selected_at, 0u);
}

TEST(ScanAdds, StopsAtTheFirstItemThatDoesNotFitAndGrowsPastItsRoom) {
    std::vector<std::uint32_t> weights(150, 1);
    weights.push_back(90);  // heaviest last: stops the walk
    weights.push_back(90);
    std::vector<std::uint32_t> values(152, 2);
    SearchFixture fx(TestInstance::without_interactions(weights, values, 200), {});
    auto adds = kaz_rt::Vec<std::uint64_t>::with_capacity(100);
    EXPECT_TRUE(nk::scan_adds(fx.pools, fx.inst, adds));
    ASSERT_EQ(adds.len(), 152u);  // 150 + 90 <= 200: the heavy items fit too, one at a time
    fx.pools.total_weight = 111;   // now only the light ones fit
    EXPECT_TRUE(nk::scan_adds(fx.pools, fx.inst, adds));
    ASSERT_EQ(adds.len(), 150u);
    for (std::size_t p = 0; p < 150; ++p) EXPECT_EQ(adds[p], p);
}

TEST(ScanAdds, AGainThatOverflowsTheTotalIsNoImprovement) {
    SearchFixture fx(TestInstance::without_interactions({1, 1}, {20, 1}, 10), {});
    fx.pools.total_value = 2147483640;  // + 20 wraps below the total; + 1 does not
    kaz_rt::Vec<std::uint64_t> adds;
    EXPECT_TRUE(nk::scan_adds(fx.pools, fx.inst, adds));
    EXPECT_EQ(std_of(adds), (std::vector<std::uint64_t>{1}));
}

TEST(ScanSwaps, StopsAtFiftyPairsInSelectedThenLightestOrder) {
    // 30 unselected items of value 10 improve on each of 20 selected items of value 1.
    std::vector<std::uint32_t> values(50, 1);
    for (int i = 0; i < 30; ++i) values[i] = 10;
    std::vector<std::uint64_t> selected;
    for (std::uint64_t s = 30; s < 50; ++s) selected.push_back(s);
    SearchFixture fx(TestInstance::without_interactions(std::vector<std::uint32_t>(50, 1), values, 20),
                     selected);
    kaz_rt::Vec<nk::SwapCandidate> swaps;
    nk::scan_swaps(fx.pools, fx.inst, swaps);
    ASSERT_EQ(swaps.len(), 50u);
    for (std::size_t k = 0; k < 50; ++k) {
        EXPECT_EQ(swaps[k].selected_at, k / 30);
        EXPECT_EQ(swaps[k].unselected_at, k % 30);
    }
}

TEST(ScanSwaps, DeltaSubtractsTheInteractionOfTheSwappedPair) {
    // Entering 1 for 0 would lose their interaction 50: delta 60 - 10 - 50 = 0.
    const std::vector<std::vector<std::int32_t>> m = {{0, 50}, {50, 0}};
    SearchFixture fx(TestInstance({2, 2}, {10, 10}, m, 3), {0});
    kaz_rt::Vec<nk::SwapCandidate> swaps;
    nk::scan_swaps(fx.pools, fx.inst, swaps);
    EXPECT_TRUE(swaps.empty());
}

}  // namespace
