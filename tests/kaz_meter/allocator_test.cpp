// The memory steps of the allocator front end, exact numbers, from zeroed counters.
#include <gtest/gtest.h>

#include <cstdint>

#include "kaz_plugin.h"
#include "kaz_rt/alloc.hpp"
#include "metering.hpp"
#include "one_item_challenge.hpp"
#include "recording_host.hpp"

extern "C" KazError* entry_point(const KazChallenge*, const KazSaveSolution*, KazOwnedText*);

namespace {

struct Memory {
    std::int64_t current, total, high_water;
    bool operator==(const Memory&) const = default;
};

void PrintTo(const Memory& m, std::ostream* os) {
    *os << "{current " << m.current << ", total " << m.total << ", high-water " << m.high_water << "}";
}

Memory memory() {
    return {__curr_memory_usage, static_cast<std::int64_t>(__total_memory_usage), __max_memory_usage};
}

class MemorySteps : public ::testing::Test {
protected:
    // The counters are globals that outlive a test, so each one starts by clearing what earlier
    // tests left.
    void SetUp() override { zero_counters(); }
    static void zero_counters() {
        __curr_memory_usage = 0;
        __max_memory_usage = 0;
        __total_memory_usage = 0;
    }
    void TearDown() override { EXPECT_EQ(kaz_test::live_host_blocks(), live_at_start_); }

private:
    // Set when the fixture is constructed, before SetUp and the test body, so TearDown compares
    // against a count taken before the test allocated anything.
    std::size_t live_at_start_ = kaz_test::live_host_blocks();
};

TEST_F(MemorySteps, HighWaterFollowsTheUsageBeforeEachAllocation) {
    for (bool zeroed : {false, true}) {
        zero_counters();
        auto allocate = zeroed ? kaz_rt::allocate_zeroed : kaz_rt::allocate;
        void* a = allocate(100, 8);
        EXPECT_EQ(memory(), (Memory{100, 100, 0})) << "zeroed " << zeroed;
        void* b = allocate(50, 8);
        // The second allocation finds 100 bytes in use and records that. The 150 in use afterwards
        // is not recorded, because no later allocation sees it and the releases leave the
        // high-water mark alone.
        EXPECT_EQ(memory(), (Memory{150, 150, 100})) << "zeroed " << zeroed;
        kaz_rt::release(a, 100, 8);
        kaz_rt::release(b, 50, 8);
        EXPECT_EQ(memory(), (Memory{0, 150, 100})) << "zeroed " << zeroed;
    }
}

TEST_F(MemorySteps, ResizeAddsTheSignedDifferenceAndCountsOnlyGrowthInTotal) {
    struct Case {
        std::uint64_t from, to;
        Memory after;  // after allocating `from` and resizing to `to`
    } cases[] = {
        {64, 16, {16, 64, 64}},    // shrinking lowers current by 48, total unchanged
        {16, 64, {64, 64, 16}},    // growing adds 48 to both
        {32, 32, {32, 32, 32}},
    };
    for (const Case& c : cases) {
        zero_counters();
        void* p = kaz_rt::allocate(c.from, 8);
        // A resize also records the usage it finds. For 64 -> 16 the mark becomes 64 before
        // current drops; for 16 -> 64 it becomes 16, not 64.
        p = kaz_rt::reallocate(p, c.from, 8, c.to);
        EXPECT_EQ(memory(), c.after) << c.from << " -> " << c.to;
        // The block now has its resized length, so it is released with `to` rather than `from`.
        kaz_rt::release(p, c.to, 8);
    }
}

KazError* no_solution(void*, const KazSolution*) { return nullptr; }

TEST_F(MemorySteps, ReleasingTheHostsTextLowersUsageBelowZero) {
    const kaz_test::OneItemChallenge one_item(0);
    KazSaveSolution save{no_solution, nullptr};
    KazOwnedText text = kaz_test::owned_text("{}", 2, 32);

    ASSERT_EQ(entry_point(&one_item.challenge, &save, &text), nullptr);
    // The text's 32-byte capacity, not its length of 2, is subtracted. It was never added to the
    // zeroed counter, so current goes negative, which is why the field is signed.
    EXPECT_EQ(__curr_memory_usage, -32);
}

}  // namespace
