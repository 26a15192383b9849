// The host allocator's own count of the bytes it holds, and the limit on it, called in this
// process as a plug-in would call it.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "kaz_host/host_allocator.hpp"
#include "kaz_plugin.h"

namespace {

using kaz_host::plugin_memory;

class AllocatorLimit : public testing::Test {
protected:
    void TearDown() override { kaz_host::count_plugin_memory(std::nullopt); }
};

TEST_F(AllocatorLimit, CountsAskedSizesUntilReleasedWhateverTheReleaseSays) {
    kaz_host::count_plugin_memory(1000);
    void* a = kaz_host_alloc(600, 8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kaz_host_alloc(401, 8), nullptr);
    EXPECT_TRUE(plugin_memory().refused_by_limit);
    void* b = kaz_host_alloc_zeroed(400, 64);  // up to the limit exactly
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 64, 0u);
    EXPECT_EQ(plugin_memory().held, 1000u);
    EXPECT_FALSE(plugin_memory().refused_by_limit);

    kaz_host_dealloc(a, 1, 8);  // names the wrong size; all 600 bytes are free again
    EXPECT_EQ(plugin_memory().held, 400u);
    kaz_host_dealloc(b, 400, 64);
    EXPECT_EQ(plugin_memory().held, 0u);
}

TEST_F(AllocatorLimit, ResizeCountsTheNewSizeOnlyAndKeepsARefusedBlock) {
    kaz_host::count_plugin_memory(1000);
    auto* block = static_cast<unsigned char*>(kaz_host_alloc(300, 8));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5a, 300);

    EXPECT_EQ(kaz_host_realloc(block, 300, 8, 1001), nullptr);
    EXPECT_TRUE(plugin_memory().refused_by_limit);
    EXPECT_EQ(plugin_memory().held, 300u);
    EXPECT_EQ(block[299], 0x5a);

    auto* grown = static_cast<unsigned char*>(kaz_host_realloc(block, 300, 8, 1000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[299], 0x5a);
    EXPECT_EQ(plugin_memory().held, 1000u);
    auto* shrunk = static_cast<unsigned char*>(kaz_host_realloc(grown, 1000, 8, 10));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(plugin_memory().held, 10u);
    kaz_host_dealloc(shrunk, 10, 8);
    EXPECT_EQ(plugin_memory().held, 0u);
}

// Thousands of live blocks, resized and released in a scrambled order: the count follows a
// sum kept apart, whatever the table does to hold them.
TEST_F(AllocatorLimit, CountsManyBlocksReleasedInAnyOrder) {
    kaz_host::count_plugin_memory(std::nullopt);
    std::vector<std::pair<void*, std::uint64_t>> live;
    std::uint64_t expected = 0;
    // Just under three quarters of 8192 slots: long runs of entries, some across the end.
    for (std::uint64_t i = 0; i < 6100; ++i) {
        std::uint64_t size = 1 + (i * 37) % 200;
        void* block = kaz_host_alloc(size, 8);
        ASSERT_NE(block, nullptr);
        live.emplace_back(block, size);
        expected += size;
    }
    ASSERT_EQ(plugin_memory().held, expected);
    std::mt19937_64 order(7);
    std::shuffle(live.begin(), live.end(), order);
    for (std::size_t k = 0; k < live.size(); ++k) {
        auto& [block, size] = live[k];
        if (k % 3 == 0) {
            void* moved = kaz_host_realloc(block, size, 8, size + 100);
            ASSERT_NE(moved, nullptr);
            expected += 100;
            size += 100;
            block = moved;
        }
        kaz_host_dealloc(block, size, 8);
        expected -= size;
        ASSERT_EQ(plugin_memory().held, expected) << k;
    }
    EXPECT_EQ(expected, 0u);
}

// Each count starts afresh: blocks from before it are the host's, not the plug-in's.
TEST_F(AllocatorLimit, BlocksFromBeforeTheCountAreNotCounted) {
    void* before = kaz_host_alloc(500, 8);
    ASSERT_NE(before, nullptr);
    kaz_host::count_plugin_memory(100);
    EXPECT_EQ(plugin_memory().held, 0u);

    void* moved = kaz_host_realloc(before, 500, 8, 80);  // from now on it counts, at 80
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(plugin_memory().held, 80u);
    kaz_host::count_plugin_memory(100);
    kaz_host_dealloc(moved, 80, 8);
    EXPECT_EQ(plugin_memory().held, 0u);
}

TEST_F(AllocatorLimit, ZeroLimitRefusesEverythingAndNoLimitNothing) {
    kaz_host::count_plugin_memory(0);
    EXPECT_EQ(kaz_host_alloc(1, 1), nullptr);
    EXPECT_EQ(plugin_memory().limit, 0u);

    kaz_host::count_plugin_memory(std::nullopt);
    void* big = kaz_host_alloc(std::uint64_t{1} << 24, 16);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(plugin_memory().held, std::uint64_t{1} << 24);
    kaz_host_dealloc(big, std::uint64_t{1} << 24, 16);
}

// A request the C heap cannot meet is refused too, and not blamed on the limit.
TEST_F(AllocatorLimit, HeapRefusalIsNotALimitRefusal) {
    kaz_host::count_plugin_memory(std::nullopt);
    EXPECT_EQ(kaz_host_alloc(std::uint64_t{1} << 63, 8), nullptr);
    EXPECT_FALSE(plugin_memory().refused_by_limit);
    EXPECT_EQ(kaz_host_alloc(16, 3), nullptr);  // not a power of two
    EXPECT_EQ(plugin_memory().held, 0u);
}

}  // namespace
