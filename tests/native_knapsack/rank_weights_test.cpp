/*
 * Checks the steps that turn candidate scores into rank weights: a spread taken from the scores,
 * an exponent taken from that spread and the item count, and two tables of ten entries built from
 * the exponent, the weights and their running sums. Expected values are rounded decimals or exact
 * limits. Several cases feed in NaN on purpose, to show where it has to carry through and where it
 * must have no effect.
 */
#include "kaz_algorithms/knapsack/native_knapsack/rank_weights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace nk = kaz_algorithms::knapsack::native_knapsack;

namespace {

nk::CandidateList with_scores(const std::vector<float>& scores) {
    nk::CandidateList list = nk::CandidateList::with_room(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) list.push(i, scores[i]);
    return list;
}

// |actual - expected| within half a unit of the fourth significant digit of expected.
void expect_four_digits(float actual, double expected) {
    // For 0.4061 the logarithm floors to -1, so the unit is 0.0001 and the tolerance 0.00005. The
    // expected value has to be positive for the logarithm to exist.
    const double unit = std::pow(10.0, std::floor(std::log10(expected)) - 3);
    EXPECT_NEAR(actual, expected, unit / 2) << "expected " << expected;
}

TEST(RankTables, ReproduceTheExampleTableFromSpreadAndSmallN) {
    struct Row {
        float spread;
        double w[10];
        double c9;
    };
    const Row rows[] = {
        {0.5f, {1, 0.4061, 0.2397, 0.1649, 0.1234, 0.09737, 0.07968, 0.06699, 0.05748, 0.05012}, 2.286},
        {0.1f, {1, 0.5359, 0.372, 0.2872, 0.2349, 0.1994, 0.1735, 0.1539, 0.1384, 0.1259}, 3.221},
        {1.0f, {1, 0.2872, 0.1384, 0.08247, 0.05519, 0.03975, 0.03012, 0.02368, 0.01916, 0.01585}, 1.692},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.spread);
        // If a count of 499 used the base, the NaN would reach the weights, so a match also shows
        // that it is ignored. Spread 0.5 leads to exponent 1.3, and the second weight is 2^-1.3 =
        // 0.4061.
        const nk::RankTables t = nk::rank_tables(nk::rank_exponent(row.spread, 499, NAN));
        ASSERT_EQ(t.weights.len(), 10u);
        ASSERT_EQ(t.cumulative.len(), 10u);
        for (int k = 0; k < 10; ++k) expect_four_digits(t.weights[k], row.w[k]);
        expect_four_digits(t.cumulative[9], row.c9);
        EXPECT_EQ(t.weights[0], 1.0f);
        EXPECT_EQ(t.cumulative[0], 1.0f);
    }
}

TEST(RankTables, FirstWeightIsExactlyOneEvenForAnExponentThatIsNotANumber) {
    const nk::RankTables t = nk::rank_tables(NAN);
    EXPECT_EQ(t.weights[0], 1.0f);
    EXPECT_EQ(t.cumulative[0], 1.0f);
    // From the second rank on a NaN weight enters the running sum, which then stays NaN.
    EXPECT_TRUE(std::isnan(t.cumulative[1]));
    EXPECT_TRUE(std::isnan(t.cumulative[9]));
}

TEST(RankTables, BaseExponentFallsWithNAndIsUsedAbove499) {
    // The values fit 1.4 - sqrt((n - 500) / 5000): 700 gives 1.4 - 0.2. At 499 the argument of the
    // root is negative, which agrees with the NaN expected below.
    EXPECT_NEAR(nk::base_exponent(700), 1.2f, 1e-6);
    EXPECT_NEAR(nk::base_exponent(1300), 1.0f, 1e-6);
    EXPECT_NEAR(nk::base_exponent(5500), 0.4f, 1e-6);
    EXPECT_EQ(nk::base_exponent(500), 1.4f);
    EXPECT_LT(nk::base_exponent(501), 1.4f);
    EXPECT_TRUE(std::isnan(nk::base_exponent(499)));
    // n <= 499 takes 1.4 whatever the base; 500 takes the computed base, also 1.4.
    EXPECT_FLOAT_EQ(nk::rank_exponent(0.5f, 499, nk::base_exponent(499)), 1.3f);
    EXPECT_FLOAT_EQ(nk::rank_exponent(0.5f, 500, nk::base_exponent(500)), 1.3f);
    EXPECT_LT(nk::rank_exponent(0.5f, 501, nk::base_exponent(501)), nk::rank_exponent(0.5f, 500, 1.4f));
}

TEST(RankTables, NegativeExponentMakesWeightsGrowWithRank) {
    const float a = nk::rank_exponent(0.1f, 5500, nk::base_exponent(5500));
    EXPECT_NEAR(a, -0.1f, 1e-6);
    const nk::RankTables t = nk::rank_tables(a);
    // With exponent -0.1 the second weight is 2^0.1, about 1.07, already above the first.
    for (int k = 1; k < 10; ++k) EXPECT_GT(t.weights[k], t.weights[k - 1]);
}

TEST(SpreadCoefficient, LimitsAndSpecialCases) {
    struct Case {
        std::vector<float> scores;
        float spread;
    };
    const Case cases[] = {
        {{}, 0.5f},                  // fewer than two candidates
        {{7.0f}, 0.5f},
        {{1.0f, 3.0f}, 0.5f},        // mean 2, population deviation 1
        {{2.0f, 2.0f, 2.0f}, 0.1f},  // cv 0 raised to 0.1
        {{0.0f, 0.0f, 0.0f, 10.0f}, 1.0f},  // cv 1.73 limited to 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(nk::spread_coefficient(with_scores(c.scores)), c.spread)
            << c.scores.size() << " scores";
    // Mean and deviation are both 0 here, so the quotient is 0/0.
    EXPECT_TRUE(std::isnan(nk::spread_coefficient(with_scores({0.0f, 0.0f}))));
}

}  // namespace
