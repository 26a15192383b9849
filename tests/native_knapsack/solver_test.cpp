// The whole solve through solve_challenge and entry_point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kaz_algorithms/knapsack/native_knapsack.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/construction.hpp"
#include "kaz_algorithms/knapsack/native_knapsack/keeping.hpp"
#include "kaz_rt/error.hpp"
#include "panic_message.hpp"
#include "recording_host.hpp"
#include "test_instance.hpp"

extern "C" KazError* entry_point(const KazChallenge*, const KazSaveSolution*, KazOwnedText*);

namespace nk = kaz_algorithms::knapsack::native_knapsack;
using native_knapsack_test::panic_message;
using native_knapsack_test::Reported;
using native_knapsack_test::TestInstance;

namespace {

// The message entry_point gives for any panic in these tests; the panic's own text is seen only by
// calling solve_challenge directly.
constexpr const char* panic_text = "Panic occurred calling solve_challenge";

// Returns a copy of what the callback last recorded. A solve that never calls back therefore
// yields whatever the given Reported already held, which is an empty list for a new one.
std::vector<std::uint64_t> solve(TestInstance& t, Reported& reported) {
    const KazSaveSolution save = reported.callback();
    EXPECT_EQ(nk::solve_challenge(t.view(), save, nullptr), nullptr);
    return reported.items;
}

std::string entry_point_result(TestInstance& t, Reported& reported, KazOwnedText* text = nullptr) {
    const KazSaveSolution save = reported.callback();
    KazError* e = entry_point(&t.view(), &save, text);
    // The message is read by its length and copied before release_error, because the error must
    // not be touched after that.
    const std::string message = e ? std::string(e->message, e->len) : "<success>";
    if (e) kaz_rt::release_error(e);
    return message;
}

// Live blocks of the test allocator stay where they were around f.
template <class F>
void expect_balanced(F&& f) {
    // The counts are compared only when f returns, so a panic expected inside f has to be caught
    // there, as panic_message does.
    const std::size_t blocks = kaz_test::live_host_blocks();
    const std::int64_t bytes = kaz_test::live_host_bytes();
    f();
    EXPECT_EQ(kaz_test::live_host_blocks(), blocks);
    EXPECT_EQ(kaz_test::live_host_bytes(), bytes);
}

TEST(Solve, SmallInstancesByHand) {
    struct Case {
        const char* what;
        TestInstance t;
        // Expected number of callback calls: 0 when no selection with a positive value is found,
        // since the solver then reports nothing.
        int calls;
        std::vector<std::uint64_t> items;
    };
    // Not const, because view() rebuilds the row list inside each instance. The value 0xffffffff
    // reads as -1 when taken as a signed gain, so that item is left out although it fits.
    Case cases[] = {
        {"one item that fits: added by the local search",
         TestInstance::without_interactions({1}, {7}, 1), 1, {0}},
        {"one item that does not fit", TestInstance::without_interactions({1}, {7}, 0), 0, {}},
        {"one item whose value is negative as a gain",
         TestInstance::without_interactions({1}, {0xffffffffu}, 1), 0, {}},
        {"two items, room for one: the better one survives the swap",
         TestInstance::without_interactions({1, 1}, {3, 4}, 1), 1, {1}},
        {"nothing fits at all", TestInstance::without_interactions({5, 5}, {3, 3}, 4), 0, {}},
        // Sum of weights 7: capacity 3 holds one item. Whatever the construction picks,
        // swaps lead to item 0: from 1 the delta is 60 - 9 - 50 = 1, from 2 it is 9 or 8,
        // and from 0 nothing improves (59 - 10 - 50 < 1).
        {"one of three with an interaction that must not be double counted",
         TestInstance({2, 2, 3}, {10, 9, 1}, {{0, 50, 0}, {50, 0, 0}, {0, 0, 0}}, 3), 1, {0}},
    };
    for (Case& c : cases) {
        Reported reported;
        EXPECT_EQ(solve(c.t, reported), c.items) << c.what;
        EXPECT_EQ(reported.calls, c.calls) << c.what;
    }
}

TEST(Solve, WeightsFiftyOneOneSelectsOneLightItemAndThenBoth) {
    // Capacity 26: item 0 never fits; both light items do.
    TestInstance t = TestInstance::without_interactions({50, 1, 1}, {100, 1, 1}, 26);
    Reported reported;
    std::vector<std::uint64_t> items = solve(t, reported);
    // The solver reports items in the order of its own selection, which this test does not fix, so
    // they are sorted before the comparison.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::uint64_t>{1, 2}));
}

TEST(Solve, NoItemsEndsInTheFirstRoundWithoutACall) {
    // A default instance has empty lists and an item count of 0, so the lists and the count agree
    // and the panic comes from the solve itself.
    TestInstance t;
    Reported reported;
    EXPECT_NE(panic_message([&] {
                  const KazSaveSolution save = reported.callback();
                  nk::solve_challenge(t.view(), save, nullptr);
              }).find("missing value"),
              std::string::npos);
    EXPECT_EQ(entry_point_result(t, reported), panic_text);
    EXPECT_EQ(reported.calls, 0);
}

TEST(Solve, AllValuesZeroCannotSampleTheFirstRank) {
    // Without values or interactions every score is 0. That is the case in which the spread of the
    // scores is NaN, and the draw of a rank then finds an empty range.
    TestInstance t = TestInstance::without_interactions({1, 2, 3}, {0, 0, 0}, 3);
    Reported reported;
    EXPECT_EQ(panic_message([&] { solve(t, reported); }), "cannot sample empty range");
    EXPECT_EQ(entry_point_result(t, reported), panic_text);
    EXPECT_EQ(reported.calls, 0);
}

TEST(Solve, MalformedListsEndInTheIndexPanicBeforeAnyRead) {
    struct Case {
        const char* what;
        // Damages one list or the count of a new three-item instance. A list cut to two entries
        // fails at index 2, while a count of 4 with whole lists fails at index 3.
        void (*spoil)(TestInstance&);
        const char* message;
    };
    const Case cases[] = {
        {"values short", [](TestInstance& t) { t.values.pop_back(); },
         "index out of bounds: the len is 2 but the index is 2"},
        {"a row missing", [](TestInstance& t) { t.matrix.pop_back(); },
         "index out of bounds: the len is 2 but the index is 2"},
        {"a row short", [](TestInstance& t) { t.matrix[1].pop_back(); },
         "index out of bounds: the len is 2 but the index is 2"},
        {"weights short", [](TestInstance& t) { t.weights.pop_back(); },
         "index out of bounds: the len is 2 but the index is 2"},
        {"more items claimed than listed", [](TestInstance& t) { t.num_items = 4; },
         "index out of bounds: the len is 3 but the index is 3"},
    };
    for (const Case& c : cases) {
        TestInstance t = TestInstance::without_interactions({1, 1, 1}, {1, 2, 3}, 2);
        c.spoil(t);
        Reported reported;
        // The panic is caught inside the measured span, so the counts also show that whatever the
        // solver had allocated by then was released while unwinding.
        expect_balanced([&] { EXPECT_EQ(panic_message([&] { solve(t, reported); }), c.message) << c.what; });
        EXPECT_EQ(entry_point_result(t, reported), panic_text) << c.what;
        EXPECT_EQ(reported.calls, 0) << c.what;
    }
}

TEST(Solve, ListsLongerThanTheItemCountAreReadOnlyUpToIt) {
    TestInstance exact = TestInstance::without_interactions({1, 1}, {3, 4}, 1);
    // The copy keeps an item count of 2. The added third item weighs 1, is worth 99 and has
    // interactions of 1000, so it would change the result if anything past the count were read.
    TestInstance longer = exact;
    longer.values.push_back(99);
    longer.weights.push_back(1);
    for (auto& row : longer.matrix) row.push_back(1000);
    longer.matrix.push_back({1000, 1000, 1000});
    Reported a, b;
    EXPECT_EQ(solve(exact, a), solve(longer, b));
}

TEST(Solve, SameResultForSeedTailsHyperparametersAndRepeats) {
    TestInstance t = TestInstance::generated(60, 50, 3);
    Reported first;
    const std::vector<std::uint64_t> items = solve(t, first);
    ASSERT_FALSE(items.empty());

    Reported again;
    EXPECT_EQ(solve(t, again), items);

    TestInstance other_tail = t;
    // XOR with a nonzero constant changes each of these bytes whatever it held, so no part of the
    // tail stays the same by chance.
    for (int i = 8; i < 32; ++i) other_tail.seed[i] ^= 0xa5;
    Reported tail;
    EXPECT_EQ(solve(other_tail, tail), items);

    TestInstance other_head = t;
    other_head.seed[0] ^= 1;
    Reported head;
    // Another stream could still end in the same selection on some instance, so this expectation
    // rests on the chosen size, density and seed.
    EXPECT_NE(solve(other_head, head), items);  // the stream does depend on bytes 0 to 7

    for (const char* text : {"{}", "{\"rounds\": 1, \"x\": [true, null, {\"y\": \"z\"}]}"}) {
        const std::size_t len = std::strlen(text);
        // A new text is made for each call and the test does not free it, because ownership passes
        // to entry_point.
        KazOwnedText owned = kaz_test::owned_text(text, len, len);
        Reported via_entry;
        EXPECT_EQ(entry_point_result(t, via_entry, &owned), "<success>") << text;
        EXPECT_EQ(via_entry.items, items) << text;
    }
    Reported no_text;
    EXPECT_EQ(entry_point_result(t, no_text), "<success>");
    EXPECT_EQ(no_text.items, items);
}

TEST(Solve, AnErrorFromTheCallbackIsReleasedAfterExactlyOneCall) {
    TestInstance t = TestInstance::generated(30, 25, 1);
    Reported reported;
    // The error is created inside the measured span below, so its release counts towards the
    // balance. solve_challenge still returns null: a refusal by the host is not passed on as a
    // failure of the solve.
    reported.reply = [] { return kaz_rt::make_error("host refused the solution"); };
    expect_balanced([&] {
        const KazSaveSolution save = reported.callback();
        EXPECT_EQ(nk::solve_challenge(t.view(), save, nullptr), nullptr);
    });
    EXPECT_EQ(reported.calls, 1);
}

TEST(Solve, APanicInTheCallbackReleasesEverySolverAllocation) {
    TestInstance t = TestInstance::generated(30, 25, 1);
    Reported reported;
    // The return type has to be spelled out: a body that only panics would be deduced as void, and
    // the lambda would not convert to the function pointer.
    reported.reply = []() -> KazError* { KAZ_PANIC("the callback panics"); };
    expect_balanced([&] { EXPECT_EQ(panic_message([&] { solve(t, reported); }), "the callback panics"); });
    EXPECT_EQ(entry_point_result(t, reported), panic_text);
}

TEST(Solve, AFailedAllocationAnywhereUnwindsWithEverythingReleased) {
    // The test host's failure handler panics; refuse each request of a solve in turn,
    // which reaches the construction, the local search (its candidate lists, the selection
    // growing) and the keeping step.
    TestInstance t = TestInstance::generated(12, 50, 2);
    Reported reported;
    const std::uint64_t before = kaz_test::host_requests();
    // A first run without refusals counts the requests. The solve is deterministic, so each later
    // run makes the same requests in the same order up to the refused one.
    solve(t, reported);
    const std::uint64_t requests = kaz_test::host_requests() - before;
    // More than five requests for each of the 22 rounds, 110 in all, so that the refusals reach
    // well past the first round.
    ASSERT_GT(requests, 22u * 5);
    for (std::uint64_t k = 1; k <= requests; ++k) {
        Reported r;
        expect_balanced([&] {
            // The number is relative to this moment, so k is the k-th request of the solve that
            // follows.
            kaz_test::refuse_request(k);
            EXPECT_NE(panic_message([&] { solve(t, r); }).find("test host refused"), std::string::npos)
                << "request " << k;
            // Cleared so that a number not reached by this solve cannot strike a later request.
            kaz_test::refuse_request(0);
        });
        EXPECT_EQ(r.calls, 0);  // nothing allocates after the hand-off
    }
}

TEST(Keeping, FirstFoundWinsAndOnlyPositiveValuesAreKept) {
    // Makes a selection of one item with room for four, so that the capacity check below can tell
    // an exact-size copy from the original storage.
    auto selection = [](std::uint64_t item, std::int32_t value) {
        auto items = kaz_rt::Vec<std::uint64_t>::with_capacity(4);
        items.push(item);
        return std::optional<nk::ScoredSelection>(nk::ScoredSelection{std::move(items), value});
    };
    nk::Best restart, global;
    // A value of 0 does not count as a solution, so the round's best stays empty.
    nk::keep_round(restart, selection(1, 0));
    EXPECT_FALSE(restart.has_value());
    nk::keep_round(restart, selection(2, 5));
    // Equal to the value already kept, so item 2 stays and item 3 is dropped.
    nk::keep_round(restart, selection(3, 5));
    ASSERT_TRUE(restart.has_value());
    EXPECT_EQ(restart->items[0], 2u);
    EXPECT_EQ(restart->items.capacity(), 1u);  // an exact-size copy
    // Handing over the restart's best also empties it, so the next restart starts from nothing.
    nk::keep_restart(global, restart);
    EXPECT_FALSE(restart.has_value());
    nk::keep_round(restart, selection(4, 5));
    // The tie rule holds between restarts too: item 4 with 5 does not replace item 2 with 5, while
    // item 5 with 6 does further down.
    nk::keep_restart(global, restart);
    EXPECT_EQ(global->items[0], 2u);
    nk::keep_round(restart, selection(5, 6));
    nk::keep_restart(global, restart);
    EXPECT_EQ(global->items[0], 5u);
}

// The solver's rounds run one by one: each round's kept total must equal the evaluator's
// value of its selection, the selection must be feasible, and the reported solution must
// be the first round reaching the best value.
TEST(Solve, GeneratedInstancesKeepExactTotalsAndReportTheFirstBestRound) {
    int reported_solutions = 0;
    // The size 600 goes above 499, where the exponent starts to depend on the item count. Five
    // sizes below 100 with six seeds and two above with two seeds, each at four densities, make
    // 136 instances.
    for (std::uint64_t n : {2u, 3u, 5u, 17u, 40u, 120u, 600u}) {
        for (std::uint32_t density : {0u, 10u, 25u, 100u}) {
            for (std::uint8_t seed = 0; seed < (n < 100 ? 6 : 2); ++seed) {
                TestInstance t = TestInstance::generated(n, density, seed);
                const kaz_challenges::knapsack::Challenge model = t.model();
                SCOPED_TRACE(testing::Message() << "n " << n << " density " << density << " seed "
                                                << int(seed));
                Reported reported;
                const KazSaveSolution save = reported.callback();
                // Scores of the items that fit on their own all 0: no rank can be drawn.
                std::size_t fitting = 0, fitting_with_value = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    if (t.weights[i] > t.max_weight) continue;
                    ++fitting;
                    fitting_with_value += t.values[i] != 0;
                }
                // Interactions do not matter here because nothing is selected when the first
                // scores are taken. With fewer than two fitting items the solve is expected to
                // return normally, even if their values are 0.
                if (fitting >= 2 && fitting_with_value == 0) {
                    EXPECT_EQ(panic_message([&] { nk::solve_challenge(t.view(), save, nullptr); }),
                              "cannot sample empty range");
                    continue;
                }
                ASSERT_EQ(nk::solve_challenge(t.view(), save, nullptr), nullptr);

                // The instance reads the storage of t, so t must not change, nor view() be called
                // again, while inst is in use.
                const nk::Instance inst = nk::view_instance(t.view());
                EXPECT_TRUE(inst.symmetric);
                // The solver takes its stream from seed bytes 0 to 7. In a generated instance only
                // byte 0 of these is set, so that byte alone is the whole number.
                random_streams::ChaCha12Stream rng = random_streams::chacha12_from_u64(
                    std::uint64_t{t.seed[0]});
                kaz_rt::Vec<std::uint64_t> unselected;
                nk::GainTable gain;
                std::int64_t best = 0;
                std::vector<std::uint64_t> first_best;
                // The same number of rounds as in the solver. The one stream runs on through all
                // of them, and construct has to come before local_search in each, or the draws no
                // longer line up with those of the reported run.
                for (int round = 0; round < 22; ++round) {
                    nk::Construction built =
                        nk::construct(inst, unselected, gain, rng, nk::base_exponent(n));
                    // Only the selected list is moved out of built; the two totals are plain
                    // numbers and remain valid.
                    nk::Pools pools{std::move(built.selected), unselected, gain,
                                    built.total_weight, built.total_value};
                    const std::optional<nk::ScoredSelection> result = nk::local_search(pools, inst, rng);
                    // A round without a result is skipped, but its draws have already advanced the
                    // stream for the next one.
                    if (!result) continue;
                    kaz_challenges::knapsack::Solution s{{result->items.begin(), result->items.end()}};
                    const kaz_challenges::knapsack::Evaluation e = model.evaluate_total_value(s);
                    ASSERT_TRUE(e.value.has_value()) << e.error;
                    // The evaluator does not go below 0, while the solver's total may be negative:
                    // a total of -3 has to match an evaluated 0.
                    EXPECT_EQ(static_cast<std::int64_t>(*e.value), std::max<std::int64_t>(result->value, 0));
                    // Strictly greater, starting from 0: a tie keeps the earlier round and a total
                    // of 0 or less is never taken, the same rule as in keep_round.
                    if (result->value > best) {
                        best = result->value;
                        first_best = s.items;
                    }
                }
                EXPECT_EQ(reported.items, first_best);
                EXPECT_EQ(reported.calls, best > 0 ? 1 : 0);
                reported_solutions += reported.calls;
            }
        }
    }
    EXPECT_GT(reported_solutions, 50);  // the cases above do reach the hand-off
}

}  // namespace
