/*
 * Checks evaluate_total_value and value_may_wrap on small challenges whose totals are worked out
 * by hand. Most tests build a Challenge and pass a table of Case rows to expect_evaluations, which
 * compares both the value and the error text. An invalid selection comes back as an error text,
 * while lists shorter than num_items promises end in a Panic, so the last test catches exceptions
 * instead.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_rt/panic.hpp"

namespace {

using kaz_challenges::knapsack::Challenge;
using kaz_challenges::knapsack::Evaluation;
using kaz_challenges::knapsack::Solution;

// Expected: a value, or an error text.
struct Case {
    std::vector<std::uint64_t> items;
    // Empty when the selection is refused; `error` then holds the text, and is empty when there is
    // a value.
    std::optional<std::uint32_t> value;
    std::string error;
};

void expect_evaluations(const Challenge& challenge, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "items " << testing::PrintToString(c.items));
        const Evaluation got = challenge.evaluate_total_value(Solution{c.items});
        EXPECT_EQ(got.value, c.value);
        EXPECT_EQ(got.error, c.error);
    }
}

// The diagonal and the lower triangle differ from the upper one, so reading any entry but
// [smaller][larger] shows in the total. Capacity 50.
Challenge five_items() {
    Challenge c;
    c.num_items = 5;
    c.max_weight = 50;
    c.weights = {10, 20, 30, 15, 21};
    c.values = {5, 7, 11, 13, 17};
    // The entries above the diagonal are 1 to 10, each used once, so a total tells which pairs
    // were added.
    c.interaction_values = {{99, 1, 2, 3, 4},
                            {50, 99, 5, 6, 7},
                            {60, 70, 99, 8, 9},
                            {80, 81, 82, 99, 10},
                            {90, 91, 92, 93, 99}};
    return c;
}

// Rows with two faults fix the order of the checks: {7, 7} is a duplicate before it is out of
// bounds, {2, 2, 4} is a duplicate before its weight of 81 counts, and {2, 4, 2^64 - 1} is out of
// bounds before its weight counts. {3, 1} reads entry [1][3] = 6, so the order in which items are
// listed doesn't matter.
TEST(EvaluateTotalValue, ChecksAndSumsInTheStatedOrder) {
    expect_evaluations(five_items(), {
        {{}, 0, ""},
        {{2}, 11, ""},
        {{3, 1}, 7 + 13 + 6, ""},
        {{0, 1, 3}, 5 + 7 + 13 + 1 + 3 + 6, ""},
        {{3, 0, 1}, 5 + 7 + 13 + 1 + 3 + 6, ""},
        {{1, 2}, 7 + 11 + 5, ""},  // weight exactly 50
        {{2, 4}, std::nullopt, "Total weight (51) exceeded max weight (50)"},
        {{3, 3}, std::nullopt, "Duplicate items selected."},
        {{7, 7}, std::nullopt, "Duplicate items selected."},
        {{2, 2, 4}, std::nullopt, "Duplicate items selected."},
        {{5}, std::nullopt, "Item (5) is out of bounds"},
        {{2, 4, 18446744073709551615u}, std::nullopt,
         "Item (18446744073709551615) is out of bounds"},
    });
}

// The largest total counts every value and every positive entry above the diagonal once;
// it may wrap only past 2^31 - 1.
TEST(ValueMayWrap, OnlyWhenTheLargestTotalPassesTheSignedRange) {
    Challenge c;
    c.num_items = 3;
    c.weights = {1, 1, 1};
    c.values = {INT_MAX - 10, 0, 0};
    // The -50 is left out of the largest total, since a selection can avoid that pair. Counting it
    // would hide the wrap expected after the next change.
    c.interaction_values = {{0, 6, -50}, {INT_MAX, 0, 4}, {INT_MAX, 4, 0}};
    EXPECT_FALSE(c.value_may_wrap());  // INT_MAX - 10 + 6 + 4: below and left are not read
    c.values[1] = 1;
    EXPECT_TRUE(c.value_may_wrap());  // INT_MAX + 1
    c.values = {0xFFFFFFFFu, 0, 0};
    c.interaction_values = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    EXPECT_TRUE(c.value_may_wrap());  // a value of 2^32 - 1 counts as that much
}

TEST(EvaluateTotalValue, SumsWrapInThirtyTwoBits) {
    Challenge c;
    c.num_items = 4;
    // Three items of weight 1 just fit, so the wrapping sums below are reached and not stopped by
    // the weight check.
    c.max_weight = 3;
    c.weights = {1, 1, 1, 1};
    c.values = {1, 0, 2, 2};
    c.interaction_values = {{0, INT_MAX, INT_MAX, 0},
                            {INT_MAX, 0, 2, 0},
                            {INT_MAX, 2, 0, -5},
                            {0, 0, -5, 0}};
    expect_evaluations(c, {
        {{1, 2}, 2 + 2, ""},
        {{0, 1}, 0, ""},                  // 1 + INT_MAX wraps to INT_MIN: negative counts as 0
        {{0, 1, 2}, 3, ""},               // 3 + 2 * INT_MAX + 2 = 2^32 + 3 wraps to 3
        {{2, 3}, 0, ""},                  // 2 + 2 - 5 = -1
    });

    // The total weight does not wrap: weights that sum to 2^32 + 1 are that heavy, not 1.
    Challenge heavy = c;
    // Items 0 and 2 weigh 4294967295 + 1 = 2^32, which 32 bits would turn into 0 and let pass
    // under the limit of 3.
    heavy.weights = {0xFFFFFFFF, 5, 1, 2};
    expect_evaluations(heavy, {
        {{2, 3}, 0, ""},  // 2 + 2 - 5 = -1
        {{0, 2}, std::nullopt, "Total weight (4294967296) exceeded max weight (3)"},
        {{0, 1, 2, 3}, std::nullopt, "Total weight (4294967303) exceeded max weight (3)"},
    });
    // At capacity 0 a wrapped sum of 0 would equal the limit. Items 2 and 3 weigh nothing, so they
    // are still accepted.
    heavy.max_weight = 0;
    heavy.weights = {4294967295u, 1, 0, 0};
    expect_evaluations(heavy, {
        {{0, 1}, std::nullopt, "Total weight (4294967296) exceeded max weight (0)"},
        {{2, 3}, 0, ""},
    });
}

// num_items is 3 and the weights are complete, so the selections pass the bounds and weight checks
// and reach the short list. In the last case row 0 exists but has 2 columns, and item 2 asks for
// the third.
TEST(EvaluateTotalValue, ShortListsPanicInsteadOfReadingBeyondThem) {
    const struct {
        const char* name;
        Challenge challenge;
        std::vector<std::uint64_t> items;
        const char* message;
    } cases[] = {
        {"values", {{}, 3, 10, {1, 1, 1}, {4}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {2},
         "index out of bounds: the len is 1 but the index is 2"},
        {"matrix", {{}, 3, 10, {1, 1, 1}, {4, 4, 4}, {{0}}}, {1, 2},
         "index out of bounds: the len is 1 but the index is 1"},
        {"matrix column", {{}, 3, 10, {1, 1, 1}, {4, 4, 4}, {{0, 0}, {0, 0}}}, {0, 2},
         "index out of bounds: the len is 2 but the index is 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A Panic is the expected end. ADD_FAILURE doesn't throw, so it reports a normal return
        // without entering the handler.
        try {
            c.challenge.evaluate_total_value(Solution{c.items});
            ADD_FAILURE() << "no panic";
        } catch (const kaz_rt::Panic& panic) {
            EXPECT_STREQ(panic.message, c.message);
        }
    }
}

}  // namespace
