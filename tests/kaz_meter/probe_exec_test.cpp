// Runs the metered probes (probes.cpp and the metering runtime, both through the pass) and
// watches the counters. Charges are counted by hand from the optimised IR of each probe.
#include <gtest/gtest.h>

#include <cstdint>

#include "metering.hpp"

extern "C" {
int only_calls();
int only_loads();
int only_constant();
int straight(int x);
int loop_sum(const int* a, int n);
int forwards(int x);
int with_cleanup(int x, int* destroyed);

// What the probes call; plain code, so it carries no metering of its own.
int external_value = 5;
int external_calls = 0;
void external_a() { ++external_calls; }
void external_b() { ++external_calls; }
int tail_target(int x) { return x * 10; }
void may_throw(int x) {
    // A negative argument selects the unwinding path of with_cleanup, and any other value the
    // normal one.
    if (x < 0) throw x;
}
}

namespace {

struct Committed {
    std::int64_t fuel;
    std::uint64_t signature;
    bool operator==(const Committed&) const = default;
};

class MeteredProbe : public ::testing::Test {
protected:
    void SetUp() override {
        // Counts left pending by an earlier test would be charged to the next commit, so a test
        // must end with the thread's counters at zero.
        ASSERT_EQ(__thread_local_fuel_used, 0);
        ASSERT_EQ(__thread_local_runtime_signature, 0u);
        // Large enough that no probe here can use up the budget.
        __fuel_remaining = 1'000'000;
        __runtime_signature = 0x1234;
    }

    // Fuel spent and signature folded in by what `call` committed.
    template <class Call>
    static Committed committed_by(Call&& call) {
        std::int64_t fuel = __fuel_remaining;
        std::uint64_t signature = __runtime_signature;
        call();
        // Fuel falls, so the spent amount is before minus after. Xor undoes itself, so before ^
        // after leaves just the folded value, whatever the starting signature was.
        return {fuel - __fuel_remaining, signature ^ __runtime_signature};
    }
};

TEST_F(MeteredProbe, FunctionsThatDoNoComputingChangeNoGlobal) {
    EXPECT_EQ(committed_by([] { EXPECT_EQ(only_calls(), 0); }), (Committed{0, 0}));
    EXPECT_EQ(committed_by([] { EXPECT_EQ(only_loads(), 5); }), (Committed{0, 0}));
    EXPECT_EQ(committed_by([] { EXPECT_EQ(only_constant(), 42); }), (Committed{0, 0}));
}

TEST_F(MeteredProbe, ACommitWithNothingPendingChangesNothingAndChargesNothing) {
    // __commit_tls itself is not metered.
    EXPECT_EQ(committed_by([] { __commit_tls(); }), (Committed{0, 0}));
}

TEST_F(MeteredProbe, UnchargedFunctionStillCommitsWhatThreadHasPending) {
    __thread_local_fuel_used = 4;
    __thread_local_runtime_signature = 9;
    // only_constant adds nothing of its own, so the commit delivers exactly the 4 and 9 planted
    // above.
    EXPECT_EQ(committed_by([] { only_constant(); }), (Committed{4, 9}));
    EXPECT_EQ(__thread_local_fuel_used, 0);
    EXPECT_EQ(__thread_local_runtime_signature, 0u);
}

TEST_F(MeteredProbe, SamePathTwiceCommitsTheSame) {
    Committed first = committed_by([] { straight(2); });
    EXPECT_EQ(first.fuel, 3);  // mul, add, ret
    EXPECT_NE(first.signature, 0u);
    // A different argument takes the same path, so the values computed do not enter the signature.
    EXPECT_EQ(committed_by([] { straight(7); }), first);
}

TEST_F(MeteredProbe, LoopChargesItsBodyOnEveryIterationAndEvenRepeatsCancel) {
    const int data[4] = {1, 2, 3, 4};
    Committed by_length[5];
    for (int n = 0; n <= 4; ++n) by_length[n] = committed_by([&] { loop_sum(data, n); });
    // Starts at 1 because a zero length skips the loop altogether. From there each iteration adds
    // 7, so length 4 costs 21 more than length 1.
    for (int n = 1; n < 4; ++n) EXPECT_EQ(by_length[n + 1].fuel - by_length[n].fuel, 7) << n;
    // Folding the same constant twice cancels it, so three iterations leave the signature of one.
    // Only the fuel, 14 higher, tells them apart.
    EXPECT_EQ(by_length[1].signature, by_length[3].signature);
    EXPECT_EQ(by_length[2].signature, by_length[4].signature);
    EXPECT_NE(by_length[1].signature, by_length[2].signature);
    EXPECT_NE(by_length[0].signature, by_length[1].signature);
}

TEST_F(MeteredProbe, MusttailForwarderCommitsBeforeLeaving) {
    int result = 0;
    EXPECT_EQ(committed_by([&] { result = forwards(1); }).fuel, 3);  // add, call, ret
    // The argument 1 becomes 2 and the unmetered target multiplies it by 10.
    EXPECT_EQ(result, 20);
    EXPECT_EQ(__thread_local_fuel_used, 0);
}

TEST_F(MeteredProbe, UnwindingLeavesItsChargesPendingUntilTheNextCommit) {
    int destroyed = 0;
    Committed normal = committed_by([&] { with_cleanup(1, &destroyed); });
    EXPECT_EQ(normal.fuel, 5);

    Committed unwound = committed_by([&] {
        try {
            with_cleanup(-1, &destroyed);
            ADD_FAILURE() << "may_throw did not throw";
        } catch (int) {
        }
    });
    EXPECT_EQ(unwound, (Committed{0, 0}));
    // The destructor ran once in each call, on the normal path and again while unwinding.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(__thread_local_fuel_used, 5);  // the cleanup block: flushed, not committed
    std::uint64_t pending_signature = __thread_local_runtime_signature;
    EXPECT_NE(pending_signature, 0u);
    // The normal and cleanup blocks both charge 5 but fold in different constants, so the
    // signature shows which one ran.
    EXPECT_NE(pending_signature, normal.signature);

    // The next metered return commits what the unwinding left behind, which also restores the zero
    // counters that SetUp requires.
    EXPECT_EQ(committed_by([] { only_constant(); }), (Committed{5, pending_signature}));
}

}  // namespace
