// The solver against exhaustive search on every instance small enough to search, and the
// stream seed against each byte it is made of.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "kaz_algorithms/knapsack/native_knapsack.hpp"
#include "kaz_rt/panic.hpp"
#include "test_instance.hpp"

namespace nk = kaz_algorithms::knapsack::native_knapsack;
using native_knapsack_test::Reported;
using native_knapsack_test::TestInstance;

namespace {

// What the solver reports; nothing when it reports nothing or stops with a panic (as it must
// when no item fits on its own).
std::vector<std::uint64_t> solve(TestInstance& t) {
    Reported reported;
    const KazSaveSolution save = reported.callback();
    try {
        EXPECT_EQ(nk::solve_challenge(t.view(), save, nullptr), nullptr);
    } catch (const kaz_rt::Panic&) {
        return {};
    }
    return reported.items;
}

// The best total value of any selection within capacity, over all 2^n of them. Generated
// entries are at most 100, so no sum here comes near 32 bits.
std::int64_t optimum(const TestInstance& t) {
    const std::size_t n = t.num_items;
    std::vector<std::int64_t> value(std::size_t{1} << n, 0);
    std::vector<std::uint64_t> weight(std::size_t{1} << n, 0);
    std::int64_t best = 0;
    for (std::size_t set = 1; set < value.size(); ++set) {
        const std::size_t i = static_cast<std::size_t>(__builtin_ctzll(set));
        const std::size_t rest = set & (set - 1);
        std::int64_t added = t.values[i];
        for (std::size_t j = 0; j < n; ++j)
            if (rest >> j & 1) added += t.matrix[i][j];
        value[set] = value[rest] + added;
        weight[set] = weight[rest] + t.weights[i];
        if (weight[set] <= t.max_weight) best = std::max(best, value[set]);
    }
    return best;
}

// Every report is a valid selection worth at most the optimum; how often it is the optimum
// is printed, not required: the search is a heuristic.
TEST(Optimum, SmallInstancesAgainstExhaustiveSearch) {
    int instances = 0, optimal = 0;
    for (std::uint64_t n = 1; n <= 16; ++n)
        for (std::uint32_t density : {10u, 25u, 50u, 100u})
            for (std::uint8_t seed = 0; seed < 5; ++seed) {
                TestInstance t = TestInstance::generated(n, density, seed);
                SCOPED_TRACE("n " + std::to_string(n) + ", density " + std::to_string(density) +
                             ", seed byte " + std::to_string(seed));
                std::vector<std::uint64_t> items = solve(t);
                std::int64_t best = optimum(t);
                std::int64_t found = 0;
                if (!items.empty()) {
                    kaz_challenges::knapsack::Evaluation e =
                        t.model().evaluate_total_value({items});
                    ASSERT_TRUE(e.value) << e.error;
                    found = *e.value;
                }
                EXPECT_LE(found, best);
                ++instances;
                optimal += found == best;
            }
    std::cout << "optimum found on " << optimal << " of " << instances << " instances ("
              << 100.0 * optimal / instances << " %)\n";
    RecordProperty("optimal", optimal);
    RecordProperty("instances", instances);
}

// The stream is seeded from the first eight seed bytes, each of them; the rest play no part.
TEST(Optimum, StreamSeedIsTheFirstEightBytes) {
    const TestInstance base = TestInstance::generated(60, 50, 3);
    TestInstance unchanged = base;
    const std::vector<std::uint64_t> reference = solve(unchanged);
    for (int byte = 0; byte < 32; ++byte) {
        SCOPED_TRACE("seed byte " + std::to_string(byte));
        TestInstance t = base;
        t.seed[byte] ^= 0x80;
        if (byte < 8)
            EXPECT_NE(solve(t), reference);
        else
            EXPECT_EQ(solve(t), reference);
    }
}

}  // namespace
