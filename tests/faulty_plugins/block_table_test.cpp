// The host allocator's table of live blocks on its own, with addresses chosen so that their
// searches start where a case needs them: runs of entries that go round the end of the array,
// and removals in the middle of such runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plugin/block_table.hpp"

namespace {

using kaz_host::detail::BlockTable;

// The inverse of the multiplier modulo 2^64, by Newton's iteration.
constexpr std::uint64_t inverse(std::uint64_t odd) {
    std::uint64_t x = odd;
    for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
    return x;
}
static_assert(inverse(BlockTable::fibonacci) * BlockTable::fibonacci == 1);

// The `n`-th address whose search starts at `home` in a table of 64 slots.
void* homed(std::size_t home, std::uint64_t n) {
    std::uint64_t product = (std::uint64_t{home} << 58) | (n + 1);
    return reinterpret_cast<void*>(product * inverse(BlockTable::fibonacci));
}

struct Case {
    const char* name;
    std::vector<std::size_t> homes;  // of the entries, inserted in this order
    std::vector<std::size_t> erased;  // positions in `homes`, removed in this order
};

TEST(BlockTable, FindsEveryEntryLeftAfterEachRemoval) {
    const std::vector<Case> cases{
        // 62 62 0 62 land at 62 63 0 1; the 0 at slot 0 stays, the last 62 moves back.
        {"run_round_the_end", {62, 62, 0, 62}, {0, 1, 2, 3}},
        {"middle_of_the_run_first", {62, 62, 0, 62}, {2, 1, 3, 0}},
        {"homes_after_the_end", {63, 0, 0, 63, 1}, {0, 3, 1, 4, 2}},
        {"a_run_in_the_middle", {10, 10, 11, 10, 12, 13}, {1, 0, 4, 2, 5, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockTable table;
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < c.homes.size(); ++i) {
            ASSERT_TRUE(table.make_room());
            blocks.push_back(homed(c.homes[i], i));
            table.insert(blocks.back(), 100 + i);
        }
        ASSERT_EQ(table.slots(), 64u);
        for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(table.home(blocks[i]), c.homes[i]);
        std::vector<bool> gone(blocks.size(), false);
        for (std::size_t e : c.erased) {
            table.erase(blocks[e]);
            gone[e] = true;
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                std::optional<std::uint64_t> size = table.find(blocks[i]);
                if (gone[i])
                    EXPECT_FALSE(size) << "entry " << i << " after removing " << e;
                else
                    EXPECT_EQ(size, 100 + i) << "entry " << i << " after removing " << e;
            }
        }
    }
}

TEST(BlockTable, GrowsKeepingEveryEntry) {
    BlockTable table;
    std::vector<void*> blocks;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        ASSERT_TRUE(table.make_room());
        blocks.push_back(homed(i % 64, i));
        table.insert(blocks.back(), i);
    }
    EXPECT_EQ(table.slots(), 2048u);  // under three quarters full
    for (std::uint64_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(table.find(blocks[i]), i);
    table.clear();
    for (void* block : blocks) EXPECT_FALSE(table.find(block));
}

}  // namespace
