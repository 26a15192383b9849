/*
 * Checks the local search on instances small enough to work out by hand, then compares its two
 * ways of scanning for swaps on larger seeded ones. SearchFixture fills the pools directly, so a
 * test can call local_search for a whole run, or scan_adds and scan_swaps for a single look at the
 * same state. A swap is reported as positions in the unselected and selected lists, not as item
 * numbers. The last test goes the full way instead: construct, build_pools, then scans and
 * improve_once in turn until no move improves.
 */
#include "kaz_algorithms/knapsack/native_knapsack/local_search.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kaz_algorithms/knapsack/native_knapsack/construction.hpp"
#include "pools_fixture.hpp"
#include "test_instance.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;
using native_knapsack_test::std_of;
using native_knapsack_test::TestInstance;

namespace {

// Pools set up by hand: the given selection in the given order, the unselected items as
// listed (lightest first), gains matching the selection.
struct SearchFixture : native_knapsack_test::PoolsFixture {
    // The base class has already computed the gains for the selection, so only the lists and
    // totals are filled here. The selection keeps the order given, which decides the positions a
    // test expects in selected_at.
    SearchFixture(TestInstance instance, const std::vector<std::uint64_t>& selected)
        : PoolsFixture(std::move(instance), selected) {
        std::vector<bool> chosen(inst.n);
        for (std::uint64_t s : selected) {
            chosen[s] = true;
            pools.selected.push(s);
            pools.total_weight += t.weights[s];
            pools.total_value += static_cast<std::int32_t>(t.values[s]);
        }
        // Counts each selected pair once. Adding up the gains instead would count every
        // interaction twice, since both items of a pair carry it in their gain.
        for (std::size_t a = 0; a < selected.size(); ++a)
            for (std::size_t b = a + 1; b < selected.size(); ++b)
                pools.total_value += t.matrix[selected[a]][selected[b]];
        // Pushes in index order, so the list is lightest first only if the test gives its
        // unselected items in ascending weight. The add scan stops at the first item that does not
        // fit and would miss a lighter one behind it.
        for (std::size_t i = 0; i < inst.n; ++i)
            if (!chosen[i]) unselected.push(i);
    }
};

// All 60 items weigh 1 and the capacity is 100, so neither room nor gain ends the run: ten items
// worth 1 each are still left out when the move limit stops it at 50.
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

// Both items are heavier than the capacity of 4 and there is nothing selected to swap out. The
// search then returns no result, and the stream index still stands at 64, where it was before the
// call.
TEST(LocalSearch, AnEmptySelectionWithNothingToAddEndsWithoutDrawing) {
    SearchFixture fx(TestInstance::without_interactions({5, 6}, {3, 3}, 4), {});
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(5);
    EXPECT_FALSE(nk::local_search(fx.pools, fx.inst, rng).has_value());
    EXPECT_EQ(rng.index, 64u);
}

// Replacing item 0 by item 1 would even lose 4. With no strict improvement the starting selection
// comes back as the result, since it is not empty, and no random number is used up.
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
    // True although nothing is listed: the return value tells that there was room to scan, not
    // that an item was found. Compare the full selection below, where it is false.
    EXPECT_TRUE(nk::scan_adds(fx.pools, fx.inst, adds));
    EXPECT_TRUE(adds.empty());
    random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(5);
    const std::optional<nk::ScoredSelection> result = nk::local_search(fx.pools, fx.inst, rng);
    ASSERT_TRUE(result.has_value());
    // The swap brings the weight to 1 - 1 + 2 = 2, just the capacity, and the value to 1 - 1 + 5 =
    // 5. Going back to item 0 or 1 would lose value, so the search ends there.
    EXPECT_EQ(std_of(result->items), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(result->value, 5);
}

TEST(LocalSearch, AFullSelectionSwapsOnlyForItemsNoHeavier) {
    // Total weight equals the capacity: no add scan; item 2 (weight 3) may not replace item 0.
    SearchFixture fx(TestInstance::without_interactions({2, 2, 3}, {1, 2, 9}, 2), {0});
    kaz_rt::Vec<std::uint64_t> adds;
    EXPECT_FALSE(nk::scan_adds(fx.pools, fx.inst, adds));
    nk::Scans scans = nk::Scans::with_room(fx.inst.n);
    nk::scan_swaps(fx.pools, fx.inst, scans);
    // Item 1 keeps the weight at 2 and gains 2 - 1 = 1. Item 2 would gain 8 but bring the weight
    // to 3, over the capacity of 2.
    ASSERT_EQ(scans.swaps.len(), 1u);
    EXPECT_EQ(scans.swaps[0].unselected_at, 0u);  // item 1
    EXPECT_EQ(scans.swaps[0].selected_at, 0u);
}

TEST(ScanAdds, StopsAtTheFirstItemThatDoesNotFitAndGrowsPastItsRoom) {
    std::vector<std::uint32_t> weights(150, 1);
    weights.push_back(90);  // heaviest last: stops the walk
    weights.push_back(90);
    std::vector<std::uint32_t> values(152, 2);
    SearchFixture fx(TestInstance::without_interactions(weights, values, 200), {});
    // Room for 100 entries while 152 will be found, so the scan has to grow the list.
    auto adds = kaz_rt::Vec<std::uint64_t>::with_capacity(100);
    EXPECT_TRUE(nk::scan_adds(fx.pools, fx.inst, adds));
    ASSERT_EQ(adds.len(), 152u);  // 150 + 90 <= 200: the heavy items fit too, one at a time
    // 111 + 1 fits, while 111 + 90 = 201 is just over the capacity of 200. The same list is passed
    // again, and the 150 entries expected next show that a scan replaces earlier results instead
    // of appending to them.
    fx.pools.total_weight = 111;   // now only the light ones fit
    EXPECT_TRUE(nk::scan_adds(fx.pools, fx.inst, adds));
    ASSERT_EQ(adds.len(), 150u);
    for (std::size_t p = 0; p < 150; ++p) EXPECT_EQ(adds[p], p);
}

TEST(ScanAdds, AGainThatOverflowsTheTotalIsNoImprovement) {
    SearchFixture fx(TestInstance::without_interactions({1, 1}, {20, 1}, 10), {});
    // The sum 2147483660 exceeds the 32-bit maximum of 2147483647 and wraps to -2147483636, so
    // item 0 is left out despite its larger gain.
    fx.pools.total_value = 2147483640;  // + 20 wraps below the total; + 1 does not
    kaz_rt::Vec<std::uint64_t> adds;
    EXPECT_TRUE(nk::scan_adds(fx.pools, fx.inst, adds));
    EXPECT_EQ(std_of(adds), (std::vector<std::uint64_t>{1}));
}

TEST(ScanSwaps, StopsAtFiftyPairsInSelectedThenLightestOrder) {
    // 30 unselected items of value 10 improve on each of 20 selected items of value 1.
    std::vector<std::uint32_t> values(50, 1);
    // Every one of the 600 possible pairs gains 10 - 1 = 9 at equal weight, so only the limit of
    // 50 keeps pairs out.
    for (int i = 0; i < 30; ++i) values[i] = 10;
    std::vector<std::uint64_t> selected;
    for (std::uint64_t s = 30; s < 50; ++s) selected.push_back(s);
    SearchFixture fx(TestInstance::without_interactions(std::vector<std::uint32_t>(50, 1), values, 20),
                     selected);
    nk::Scans scans = nk::Scans::with_room(fx.inst.n);
    nk::scan_swaps(fx.pools, fx.inst, scans);
    ASSERT_EQ(scans.swaps.len(), 50u);
    for (std::size_t k = 0; k < 50; ++k) {
        // The outer walk is over the selected items: pairs 0 to 29 belong to selected position 0,
        // and pairs 30 to 49 to position 1 with unselected positions 0 to 19.
        EXPECT_EQ(scans.swaps[k].selected_at, k / 30);
        EXPECT_EQ(scans.swaps[k].unselected_at, k % 30);
    }
}

TEST(ScanSwaps, DeltaSubtractsTheInteractionOfTheSwappedPair) {
    // Entering 1 for 0 would lose their interaction 50: delta 60 - 10 - 50 = 0.
    const std::vector<std::vector<std::int32_t>> m = {{0, 50}, {50, 0}};
    // Item 1 starts with a gain of 10 + 50 = 60. Without taking off the shared 50, the swap would
    // seem to gain 60 - 10 = 50 and be listed.
    SearchFixture fx(TestInstance({2, 2}, {10, 10}, m, 3), {0});
    nk::Scans scans = nk::Scans::with_room(fx.inst.n);
    nk::scan_swaps(fx.pools, fx.inst, scans);
    EXPECT_TRUE(scans.swaps.empty());
}

// Entries in [lo, hi] (symmetric, zero diagonal, a third of them non-zero), weights 1 to
// heaviest.
TestInstance random_symmetric(std::size_t n, std::int32_t lo, std::int32_t hi, std::uint32_t seed,
                              std::uint32_t heaviest = 50) {
    // A fixed seed and plain remainders give the same instance on every standard library, which
    // the standard distributions do not promise.
    std::mt19937 rng(seed);
    std::vector<std::vector<std::int32_t>> m(n, std::vector<std::int32_t>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (rng() % 3 == 0)
                m[i][j] = m[j][i] = lo + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(hi - lo + 1));
    std::vector<std::uint32_t> w(n), v(n);
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        w[i] = 1 + rng() % heaviest;
        v[i] = rng() % 100;
        total += w[i];
    }
    // Half the total weight as capacity means the items cannot all be selected, which leaves
    // candidates for swaps.
    return TestInstance(std::move(w), std::move(v), std::move(m), total / 2);
}

TEST(ScanSwaps, TheBoundedWalkFindsWhatThePlainWalkFinds) {
    // Along whole local searches, so that the scans meet early steps with many improving
    // swaps and final steps with none; entries of both signs and of one sign.
    struct Case {
        const char* what;
        TestInstance t;
    };
    Case cases[] = {{"generated", TestInstance::generated(300, 25, 7)},
                    {"negative entries too", random_symmetric(250, -90, 60, 3)},
                    {"only negative entries", random_symmetric(120, -40, -1, 4)},
                    {"weights too heavy for a table", random_symmetric(200, 0, 90, 5, 100000)}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        nk::Instance inst = nk::view_instance(c.t.view());
        // The loop below switches small_gains off and on again, so the instance must qualify for
        // the bounded walk to begin with.
        ASSERT_TRUE(inst.symmetric && inst.small_gains);
        random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(9);
        kaz_rt::Vec<std::uint64_t> unselected;
        nk::GainTable gain;
        int scans_compared = 0;
        for (int round = 0; round < 4; ++round) {
            // The stream runs on from round to round, while unselected and gain are reused and the
            // pools work on these same two lists.
            nk::Construction built = nk::construct(inst, unselected, gain, rng, nk::base_exponent(inst.n));
            nk::Pools pools{std::move(built.selected), unselected, gain, built.total_weight,
                            built.total_value};
            nk::build_pools(pools, inst);
            nk::Scans bounded = nk::Scans::with_room(inst.n), plain = nk::Scans::with_room(inst.n);
            for (std::uint32_t moves = 0; moves < nk::max_moves; ++moves) {
                // The flag picks the walk. Both scans see the same pools, and it must be true
                // again before improve_once makes the next move.
                inst.small_gains = false;
                nk::scan_swaps(pools, inst, plain);
                inst.small_gains = true;
                nk::scan_swaps(pools, inst, bounded);
                ASSERT_EQ(bounded.swaps.len(), plain.swaps.len()) << "move " << moves;
                for (std::size_t k = 0; k < plain.swaps.len(); ++k) {
                    EXPECT_EQ(bounded.swaps[k].unselected_at, plain.swaps[k].unselected_at);
                    EXPECT_EQ(bounded.swaps[k].selected_at, plain.swaps[k].selected_at);
                }
                ++scans_compared;
                if (!nk::improve_once(pools, inst, rng, bounded)) break;
            }
        }
        // Each of the four rounds adds at most one scan that is not followed by a move, so more
        // than 8 scans means at least five moves were made and compared along the way.
        EXPECT_GT(scans_compared, 8);
    }
}

}  // namespace
