/*
 * Drives kaz_host::run_solve with generated knapsack challenges and checks the SolveOutcome it
 * returns. The fake plug-ins show that a child which aborts, exits or runs out of fuel becomes a
 * status, while a failed load is thrown to the caller. The real plug-in then shows that solves
 * repeat exactly, that the fuel budget is applied to the unit, and how hyperparameter text is
 * passed and accounted for. Tests that need a fuel or memory figure take it from the meters read
 * before and after the solve.
 */
#include <gtest/gtest.h>

#include <string>

#include "kaz_host/runner.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;
using kaz_host::SolveOutcome;
using kaz_host::SolveRequest;
using kaz_host::SolveStatus;

// Large enough for the real plug-in to finish the small challenges here, so tests that use it do
// not end for lack of fuel.
constexpr std::int64_t ample_fuel = 1'000'000'000'000;

// The seed is a fixed pattern (3, 10, 17, ...), so equal `num_items` gives the same challenge in
// every test and every run.
knapsack::Challenge generated(std::uint64_t num_items) {
    knapsack::Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(7 * i + 3);
    return knapsack::generate_instance(seed, knapsack::Track{num_items, 25});
}

// One way for a child to end without a solution, and what run_solve must report for it.
struct ChildDeath {
    const char* name;
    const char* plugin;
    SolveStatus status;
    const char* error_part;
    // Empty when the child ends without printing a signature; the outcome must then hold none
    // either.
    std::optional<std::uint64_t> signature;
};
void PrintTo(const ChildDeath& c, std::ostream* os) { *os << c.name; }

class RunnerDeaths : public testing::TestWithParam<ChildDeath> {};

TEST_P(RunnerDeaths, AreReportedNotFatal) {
    knapsack::Challenge challenge = generated(4);
    // The fuel of 100 plays no part in these cases, since the fakes' entry_point ends the process
    // without looking at it.
    SolveOutcome outcome =
        kaz_host::run_solve(SolveRequest{GetParam().plugin, challenge, std::nullopt, 100});
    EXPECT_EQ(outcome.status, GetParam().status);
    EXPECT_NE(outcome.error.find(GetParam().error_part), std::string::npos) << outcome.error;
    EXPECT_EQ(outcome.runtime_signature, GetParam().signature);
    // A child that died part-way must leave neither a solution nor a closing meter reading behind.
    EXPECT_FALSE(outcome.items);
    EXPECT_FALSE(outcome.after);
}

INSTANTIATE_TEST_SUITE_P(
    Fakes, RunnerDeaths,
    testing::Values(
        ChildDeath{"abort", FAKE_ABORT, SolveStatus::crashed, "killed by signal 6", {}},
        ChildDeath{"exit_3", FAKE_EXIT_3, SolveStatus::crashed,
                   "ended the process with exit code 3", {}},
        // The fake prints the signature line and exits 87, as the metering runtime does.
        ChildDeath{"out_of_fuel", FAKE_OUT_OF_FUEL, SolveStatus::out_of_fuel, "",
                   1234567890123u}),
    [](const auto& info) { return std::string(info.param.name); });

// The text that the fake writes just before abort() must come back whole, although the child never
// returns from entry_point.
TEST(Runner, ChildStderrIsCaptured) {
    knapsack::Challenge challenge = generated(4);
    SolveOutcome outcome =
        kaz_host::run_solve(SolveRequest{FAKE_ABORT, challenge, std::nullopt, 100});
    EXPECT_EQ(outcome.child_stderr, "fake plug-in: giving up\n");
}

// Unlike a crash, this is not reported as a status: the caller gets the same exception type that
// loading the plug-in directly would throw.
TEST(Runner, LoadFailureInTheChildReachesTheCaller) {
    knapsack::Challenge challenge = generated(4);
    EXPECT_THROW(kaz_host::run_solve(SolveRequest{FAKE_NO_ENTRY_POINT, challenge, std::nullopt,
                                                  100}),
                 kaz_host::LoadError);
}

// Each child loads the plug-in afresh, so repeated runs start from the same globals.
TEST(Runner, SolvesAndRepeatsExactly) {
    knapsack::Challenge challenge = generated(40);
    SolveRequest request{PLUGIN, challenge, std::nullopt, ample_fuel};
    SolveOutcome first = kaz_host::run_solve(request);
    SolveOutcome second = kaz_host::run_solve(request);
    ASSERT_EQ(first.status, SolveStatus::solved) << first.error;
    // Asserted rather than expected, because the lines below dereference all three.
    ASSERT_TRUE(first.items && first.before && first.after);
    EXPECT_TRUE(challenge.evaluate_total_value(knapsack::Solution{*first.items}).value);
    EXPECT_EQ(first.before->fuel_remaining, ample_fuel);
    // With no text handed over, the plug-in must release as much memory as it allocates, so its
    // usage ends where it began.
    EXPECT_EQ(first.after->curr_memory_usage, first.before->curr_memory_usage);
    EXPECT_EQ(first.runtime_signature, first.after->runtime_signature);
    EXPECT_EQ(second.items, first.items);
    // Compares the whole closing meter reading, so a difference in fuel, memory or signature
    // between the two runs fails the test.
    EXPECT_EQ(second.after, first.after);
}

// A budget that lands exactly on 0 is not exhausted; one unit less is.
TEST(Runner, FuelBudgetIsWrittenExactly) {
    knapsack::Challenge challenge = generated(10);
    SolveOutcome probe =
        kaz_host::run_solve(SolveRequest{PLUGIN, challenge, std::nullopt, ample_fuel});
    ASSERT_TRUE(probe.after);
    // The first run measures the cost of the solve. If 999,999,999,000 units were left, the cost
    // would be 1,000; a budget of 1,000 must then end at 0, and one of 999 must run out.
    std::int64_t consumed = ample_fuel - probe.after->fuel_remaining;
    ASSERT_GT(consumed, 0);

    SolveOutcome exact =
        kaz_host::run_solve(SolveRequest{PLUGIN, challenge, std::nullopt, consumed});
    ASSERT_EQ(exact.status, SolveStatus::solved);
    EXPECT_EQ(exact.after->fuel_remaining, 0);
    SolveOutcome short_by_one =
        kaz_host::run_solve(SolveRequest{PLUGIN, challenge, std::nullopt, consumed - 1});
    EXPECT_EQ(short_by_one.status, SolveStatus::out_of_fuel);
    // Running out of fuel still yields a signature, unlike the crashes above.
    EXPECT_TRUE(short_by_one.runtime_signature);
}

// Absent text solves with the plug-in's own settings, while text that is present but empty reaches
// the plug-in and makes it fail. Treating the two alike in the host would turn the second result
// into the first.
TEST(Runner, EmptyTextIsNotAbsentText) {
    knapsack::Challenge challenge = generated(10);
    SolveOutcome absent =
        kaz_host::run_solve(SolveRequest{PLUGIN, challenge, std::nullopt, ample_fuel});
    SolveOutcome empty = kaz_host::run_solve(SolveRequest{PLUGIN, challenge, "", ample_fuel});
    EXPECT_EQ(absent.status, SolveStatus::solved);
    EXPECT_EQ(empty.status, SolveStatus::error);
    EXPECT_EQ(empty.error, "Panic occurred calling solve_challenge");
}

// The plug-in releases the text's storage, which it never counted in: its current usage drops
// by exactly the text's length, so the host handed over a block of exactly that size.
TEST(Runner, TextStorageIsHandedOver) {
    knapsack::Challenge challenge = generated(10);
    SolveOutcome outcome = kaz_host::run_solve(
        SolveRequest{PLUGIN, challenge, R"({"depth": [1, 2]})", ample_fuel});
    ASSERT_EQ(outcome.status, SolveStatus::solved) << outcome.error;
    // The text {"depth": [1, 2]} is 17 bytes long, without a terminating null. A block with room
    // for a null would give -18.
    EXPECT_EQ(outcome.after->curr_memory_usage - outcome.before->curr_memory_usage, -17);
}

}  // namespace
